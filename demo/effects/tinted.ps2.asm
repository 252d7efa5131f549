; The shader model 2 twin of tinted.ps3.asm.
ps_2_0
dcl t0
dcl_2d s0
texld r0, t0, s0
mul oC0, r0, c0
