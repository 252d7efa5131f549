; Skinned positions: each vertex blended over up to four bones of the palette (weights stream
; 3, indices stream 4, bone rows from c8, unrolled over the palette's 18 bones:
; tools/generators/skin_shaders.py writes this file); then the world-view-projection matrix
; (rows c0..c3); the texture coordinate goes through.
vs_3_0
def c4, 255.001953, 1, 0, 0.5
dcl_position v0
dcl_texcoord0 v1
dcl_blendweight v2
dcl_blendindices v3
dcl_position o0
dcl_texcoord0 o1
; r4: the four weights; r7: the four indices less the bone number
mov r4.xyz, v2.xyz
dp3 r4.w, v2, c4.y
add r4.w, c4.y, -r4.w
mul r7, v3.zyxw, c4.x
mov r1, c4.z
; bone 0
abs r8, r7
slt r8, r8, c4.w
dp4 r9.x, r8, r4
mul r2, v0.x, c8
mad r2, v0.y, c9, r2
mad r2, v0.z, c10, r2
add r2, r2, c11
mad r1, r2, r9.x, r1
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
mul r0, r1.x, c0
mad r0, r1.y, c1, r0
mad r0, r1.z, c2, r0
add o0, r0, c3
mov o1, v1
