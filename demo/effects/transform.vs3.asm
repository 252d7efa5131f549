; Positions (stream 0) by the world-view-projection matrix, whose rows are c0..c3 (a position is
; a row vector: p x M); the texture coordinate (stream 1) passes through.
vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add o0, r0, c3
mov o1, v1
