; The shader model 2 twin of lit.vs3.asm.
vs_2_0
def c90, 0, 1, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_texcoord1 v3
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add oPos, r0, c3
mad r1.xy, v1.x, c4.xy, c5.xy
mad oT0.xy, v1.y, c4.zw, r1.xy
mov oT0.zw, c90.xy
mov oT1, v0
mov oT2, v2
mov oT3, v3
