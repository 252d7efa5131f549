; The shader model 2 twin of movie.ps3.asm.
ps_2_0
def c0, 1.402, -0.714136, 0, -0.501961
def c1, 0, -0.344136, 1.772, 1
dcl t0
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_2d s3
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
texld r4, t0, s3
add r1.x, r1.w, c0.w
add r2.x, r2.w, c0.w
mad r3.xyz, c0, r1.x, r0.w
mad r3.xyz, c1, r2.x, r3
mov r3.w, r4.w
mov oC0, r3
