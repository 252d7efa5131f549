; Skinned and lit in object space: positions (stream 0) and normals (stream 2) blended over up to
; four bones as in skin.vs3.asm (weights stream 3, indices stream 4, bone rows from c8); the
; blended position by the world-view-projection matrix (rows c0..c3). The texture coordinate, the
; blended position and the blended normal go on to lit.ps3.asm, which lights in object space.
vs_3_0
def c4, 1020.0078, 1, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_blendweight v3
dcl_blendindices v4
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
mul r0, v4.zyxw, c4.x
mova a0, r0
dp3 r4.w, v3, c4.y
add r4.w, c4.y, -r4.w
mul r1, v0.x, c8[a0.x]
mad r1, v0.y, c9[a0.x], r1
mad r1, v0.z, c10[a0.x], r1
add r1, r1, c11[a0.x]
mul r1, r1, v3.x
mul r5.xyz, v2.x, c8[a0.x]
mad r5.xyz, v2.y, c9[a0.x], r5
mad r5.xyz, v2.z, c10[a0.x], r5
mul r5.xyz, r5, v3.x
mul r2, v0.x, c8[a0.y]
mad r2, v0.y, c9[a0.y], r2
mad r2, v0.z, c10[a0.y], r2
add r2, r2, c11[a0.y]
mad r1, r2, v3.y, r1
mul r6.xyz, v2.x, c8[a0.y]
mad r6.xyz, v2.y, c9[a0.y], r6
mad r6.xyz, v2.z, c10[a0.y], r6
mad r5.xyz, r6, v3.y, r5
mul r2, v0.x, c8[a0.z]
mad r2, v0.y, c9[a0.z], r2
mad r2, v0.z, c10[a0.z], r2
add r2, r2, c11[a0.z]
mad r1, r2, v3.z, r1
mul r6.xyz, v2.x, c8[a0.z]
mad r6.xyz, v2.y, c9[a0.z], r6
mad r6.xyz, v2.z, c10[a0.z], r6
mad r5.xyz, r6, v3.z, r5
mul r2, v0.x, c8[a0.w]
mad r2, v0.y, c9[a0.w], r2
mad r2, v0.z, c10[a0.w], r2
add r2, r2, c11[a0.w]
mad r1, r2, r4.w, r1
mul r6.xyz, v2.x, c8[a0.w]
mad r6.xyz, v2.y, c9[a0.w], r6
mad r6.xyz, v2.z, c10[a0.w], r6
mad r5.xyz, r6, r4.w, r5
mul r0, r1.x, c0
mad r0, r1.y, c1, r0
mad r0, r1.z, c2, r0
add o0, r0, c3
mov o1, v1
mov o2, r1
mov o3.xyz, r5
mov o3.w, c4.z
