; The shader model 2 twin of color.ps3.asm.
ps_2_0
dcl t0
dcl_2d s0
texld r0, t0, s0
lrp r1, c1.x, c0, r0
mov r1.w, r0.w
mov oC0, r1
