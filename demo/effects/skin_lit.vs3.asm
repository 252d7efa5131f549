; Skinned and lit in object space: positions (stream 0) and normals (stream 2) blended over
; up to four bones (weights stream 3, indices stream 4, bone rows from c8, unrolled over the
; palette's 18 bones: tools/generators/skin_shaders.py writes this file); the blended
; position by the world-view-projection matrix (rows c0..c3). The texture coordinate, the
; blended position and the blended normal go on to lit.ps3.asm, which lights in object space;
; the vertex alpha (stream 5) goes on as it is, for the pixel's alpha.
vs_3_0
def c4, 255.001953, 1, 0, 0.5
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_blendweight v3
dcl_blendindices v4
dcl_texcoord1 v5
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
dcl_texcoord3 o4
; r4: the four weights; r7: the four indices less the bone number
mov r4.xyz, v3.xyz
dp3 r4.w, v3, c4.y
add r4.w, c4.y, -r4.w
mul r7, v4.zyxw, c4.x
mov r1, c4.z
mov r5, c4.z
; bone 0
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c8
mad r2, v0.y, c9, r2
mad r2, v0.z, c10, r2
add r2, r2, c11
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c8
mad r6.xyz, v2.y, c9, r6
mad r6.xyz, v2.z, c10, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 1
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c12
mad r2, v0.y, c13, r2
mad r2, v0.z, c14, r2
add r2, r2, c15
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c12
mad r6.xyz, v2.y, c13, r6
mad r6.xyz, v2.z, c14, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 2
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c16
mad r2, v0.y, c17, r2
mad r2, v0.z, c18, r2
add r2, r2, c19
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c16
mad r6.xyz, v2.y, c17, r6
mad r6.xyz, v2.z, c18, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 3
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c20
mad r2, v0.y, c21, r2
mad r2, v0.z, c22, r2
add r2, r2, c23
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c20
mad r6.xyz, v2.y, c21, r6
mad r6.xyz, v2.z, c22, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 4
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c24
mad r2, v0.y, c25, r2
mad r2, v0.z, c26, r2
add r2, r2, c27
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c24
mad r6.xyz, v2.y, c25, r6
mad r6.xyz, v2.z, c26, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 5
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c28
mad r2, v0.y, c29, r2
mad r2, v0.z, c30, r2
add r2, r2, c31
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c28
mad r6.xyz, v2.y, c29, r6
mad r6.xyz, v2.z, c30, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 6
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c32
mad r2, v0.y, c33, r2
mad r2, v0.z, c34, r2
add r2, r2, c35
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c32
mad r6.xyz, v2.y, c33, r6
mad r6.xyz, v2.z, c34, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 7
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c36
mad r2, v0.y, c37, r2
mad r2, v0.z, c38, r2
add r2, r2, c39
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c36
mad r6.xyz, v2.y, c37, r6
mad r6.xyz, v2.z, c38, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 8
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c40
mad r2, v0.y, c41, r2
mad r2, v0.z, c42, r2
add r2, r2, c43
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c40
mad r6.xyz, v2.y, c41, r6
mad r6.xyz, v2.z, c42, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 9
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c44
mad r2, v0.y, c45, r2
mad r2, v0.z, c46, r2
add r2, r2, c47
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c44
mad r6.xyz, v2.y, c45, r6
mad r6.xyz, v2.z, c46, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 10
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c48
mad r2, v0.y, c49, r2
mad r2, v0.z, c50, r2
add r2, r2, c51
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c48
mad r6.xyz, v2.y, c49, r6
mad r6.xyz, v2.z, c50, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 11
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c52
mad r2, v0.y, c53, r2
mad r2, v0.z, c54, r2
add r2, r2, c55
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c52
mad r6.xyz, v2.y, c53, r6
mad r6.xyz, v2.z, c54, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 12
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c56
mad r2, v0.y, c57, r2
mad r2, v0.z, c58, r2
add r2, r2, c59
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c56
mad r6.xyz, v2.y, c57, r6
mad r6.xyz, v2.z, c58, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 13
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c60
mad r2, v0.y, c61, r2
mad r2, v0.z, c62, r2
add r2, r2, c63
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c60
mad r6.xyz, v2.y, c61, r6
mad r6.xyz, v2.z, c62, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 14
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c64
mad r2, v0.y, c65, r2
mad r2, v0.z, c66, r2
add r2, r2, c67
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c64
mad r6.xyz, v2.y, c65, r6
mad r6.xyz, v2.z, c66, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 15
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c68
mad r2, v0.y, c69, r2
mad r2, v0.z, c70, r2
add r2, r2, c71
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c68
mad r6.xyz, v2.y, c69, r6
mad r6.xyz, v2.z, c70, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 16
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c72
mad r2, v0.y, c73, r2
mad r2, v0.z, c74, r2
add r2, r2, c75
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c72
mad r6.xyz, v2.y, c73, r6
mad r6.xyz, v2.z, c74, r6
mad r5.xyz, r6, r9.x, r5
add r7, r7, -c4.y
; bone 17
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c76
mad r2, v0.y, c77, r2
mad r2, v0.z, c78, r2
add r2, r2, c79
mad r1, r2, r9.x, r1
mul r6.xyz, v2.x, c76
mad r6.xyz, v2.y, c77, r6
mad r6.xyz, v2.z, c78, r6
mad r5.xyz, r6, r9.x, r5
mul r0, r1.x, c0
mad r0, r1.y, c1, r0
mad r0, r1.z, c2, r0
add o0, r0, c3
mov o1, v1
mov o2, r1
mov o3.xyz, r5
mov o3.w, c4.z
mov o4, v5
