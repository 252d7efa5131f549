; Skinned positions: each vertex blended over up to four bones of the palette by its weights (the
; blend-weight stream 3 holds the first three, the fourth is what they leave of 1). The bone
; indices come from the blend-index stream 4, four bytes fetched as a colour (so byte 0 is .z);
; x 255.001953 gives the byte back, and x 4 more its first row among the bone matrices
; (sSkinningMatrices, four rows a bone from c8; a position is a row vector). Then the
; world-view-projection matrix (rows c0..c3); the texture coordinate (stream 1) goes through.
vs_3_0
def c4, 1020.0078, 1, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_blendweight v2
dcl_blendindices v3
dcl_position o0
dcl_texcoord0 o1
mul r0, v3.zyxw, c4.x
mova a0, r0
dp3 r4.w, v2, c4.y
add r4.w, c4.y, -r4.w
mul r1, v0.x, c8[a0.x]
mad r1, v0.y, c9[a0.x], r1
mad r1, v0.z, c10[a0.x], r1
add r1, r1, c11[a0.x]
mul r1, r1, v2.x
mul r2, v0.x, c8[a0.y]
mad r2, v0.y, c9[a0.y], r2
mad r2, v0.z, c10[a0.y], r2
add r2, r2, c11[a0.y]
mad r1, r2, v2.y, r1
mul r2, v0.x, c8[a0.z]
mad r2, v0.y, c9[a0.z], r2
mad r2, v0.z, c10[a0.z], r2
add r2, r2, c11[a0.z]
mad r1, r2, v2.z, r1
mul r2, v0.x, c8[a0.w]
mad r2, v0.y, c9[a0.w], r2
mad r2, v0.z, c10[a0.w], r2
add r2, r2, c11[a0.w]
mad r1, r2, r4.w, r1
mul r0, r1.x, c0
mad r0, r1.y, c1, r0
mad r0, r1.z, c2, r0
add o0, r0, c3
mov o1, v1
