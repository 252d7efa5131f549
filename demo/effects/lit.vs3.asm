; Positions (stream 0) by the world-view-projection matrix (rows c0..c3; a position is a row
; vector); the texture coordinate (stream 1) moved by the texture matrix rows c4 and c5, (u, v) to
; (u c4.x + v c4.z + c5.x, u c4.y + v c4.w + c5.y) (a scrolling texture's offset is c5.xy); the
; object-space position and the normal (stream 2) go on to the pixel shader, which lights in
; object space, and so does the vertex alpha (stream 5: the mesh's own, its object's alpha buffer,
; or the device's stream of ones for a mesh without either), which becomes the pixel's alpha.
vs_3_0
def c90, 0, 1, 0, 0
dcl_position v0
dcl_texcoord0 v1
dcl_normal v2
dcl_texcoord1 v3
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
dcl_texcoord3 o4
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add o0, r0, c3
mad r1.xy, v1.x, c4.xy, c5.xy
mad o1.xy, v1.y, c4.zw, r1.xy
mov o1.zw, c90.xy
mov o2, v0
mov o3, v2
mov o4, v3
