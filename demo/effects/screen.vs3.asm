; The after effects' full-screen quad. Positions (stream 0) by the world-view-projection matrix,
; whose rows are c0..c3 (a position is a row vector: p x M). The texture coordinate (stream 1)
; moves by half a texel of the target the pass draws (sDeltaU in c4.x, sDeltaV in c5.x): pixel
; centres lie on whole pixel coordinates and texel centres half a texel in, so an unmoved
; coordinate would fall between four texels and the filter would blur them together.
vs_3_0
def c6, 0.5, 0.5, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add o0, r0, c3
mov r1, v1
mov r2.x, c4.x
mov r2.y, c5.x
mul r2.xy, r2.xy, c6.xy
add r1.xy, r1.xy, r2.xy
mov o1, r1
