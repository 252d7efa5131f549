; A shadow receiver: positions (stream 0) by the world-view-projection matrix (rows c0..c3, the
; same steps as the main pass so the depths are equal); the position in the viewing camera's space
; (world-view rows c4..c7) taken on by the shadow matrix (rows c8..c11: back to the world, then
; through the shadow camera's view and projection) into the shadow camera's clip space.
vs_3_0
dcl_position v0
dcl_position o0
dcl_texcoord0 o1
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add o0, r0, c3
mul r1, v0.x, c4
mad r1, v0.y, c5, r1
mad r1, v0.z, c6, r1
add r1, r1, c7
mul r2, r1.x, c8
mad r2, r1.y, c9, r2
mad r2, r1.z, c10, r2
add o1, r2, c11
