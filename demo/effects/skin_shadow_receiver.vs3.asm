; The skinned twin of shadow_receiver.vs3.asm: the position blended over up to four bones as in
; skin.vs3.asm (weights stream 3, indices stream 4, bone rows from c8), then by the
; world-view-projection matrix (rows c0..c3, the same steps as skin_lit.vs3.asm so the depths are
; equal); the blended position in the viewing camera's space (world-view rows c4..c7) taken on by
; the shadow matrix (rows c80..c83) into the shadow camera's clip space.
vs_3_0
def c90, 1020.0078, 1, 0, 0
dcl_position v0
dcl_blendweight v3
dcl_blendindices v4
dcl_position o0
dcl_texcoord0 o1
mul r0, v4.zyxw, c90.x
mova a0, r0
dp3 r4.w, v3, c90.y
add r4.w, c90.y, -r4.w
mul r1, v0.x, c8[a0.x]
mad r1, v0.y, c9[a0.x], r1
mad r1, v0.z, c10[a0.x], r1
add r1, r1, c11[a0.x]
mul r1, r1, v3.x
mul r2, v0.x, c8[a0.y]
mad r2, v0.y, c9[a0.y], r2
mad r2, v0.z, c10[a0.y], r2
add r2, r2, c11[a0.y]
mad r1, r2, v3.y, r1
mul r2, v0.x, c8[a0.z]
mad r2, v0.y, c9[a0.z], r2
mad r2, v0.z, c10[a0.z], r2
add r2, r2, c11[a0.z]
mad r1, r2, v3.z, r1
mul r2, v0.x, c8[a0.w]
mad r2, v0.y, c9[a0.w], r2
mad r2, v0.z, c10[a0.w], r2
add r2, r2, c11[a0.w]
mad r1, r2, r4.w, r1
mul r0, r1.x, c0
mad r0, r1.y, c1, r0
mad r0, r1.z, c2, r0
add o0, r0, c3
mul r3, r1.x, c4
mad r3, r1.y, c5, r3
mad r3, r1.z, c6, r3
add r3, r3, c7
mul r2, r3.x, c80
mad r2, r3.y, c81, r2
mad r2, r3.z, c82, r2
add o1, r2, c83
