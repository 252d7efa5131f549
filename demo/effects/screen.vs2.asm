; The shader model 2 twin of screen.vs3.asm.
vs_2_0
def c6, 0.5, 0.5, 0, 0
dcl_position v0
dcl_texcoord0 v1
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add oPos, r0, c3
mov r1, v1
mov r2.x, c4.x
mov r2.y, c5.x
mul r2.xy, r2.xy, c6.xy
add r1.xy, r1.xy, r2.xy
mov oT0, r1
