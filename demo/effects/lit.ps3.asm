; The diffuse texture lit in object space: ambient (c12), point light 0 (colour c4, position c5,
; fading from its minimum distance c0.x over its range 1 / c1.x) and the directional light
; (colour c10, towards it c11): texel × (ambient + light × max(N·L, 0) × fade + sun × max(N·S, 0)).
; Alpha: the texel's × the vertex alpha (v3.x) × the ambient colour's alpha (c12.w: the object's
; constant alpha times its texture's, 1 for an object that sets neither).
ps_3_0
def c31, 0, 1, 0, 0
dcl_texcoord0 v0
dcl_texcoord1 v1
dcl_texcoord2 v2
dcl_texcoord3 v3
dcl_2d s0
nrm r5.xyz, v2
add r0.xyz, c5, -v1
dp3 r1.x, r0, r0
rsq r1.y, r1.x
mul r0.xyz, r0, r1.y
rcp r1.z, r1.y
dp3_sat r2.x, r5, r0
add r1.w, r1.z, -c0.x
mad_sat r1.w, -r1.w, c1.x, c31.y
mul r2.x, r2.x, r1.w
mul r4.xyz, c4, r2.x
dp3_sat r2.y, r5, c11
mad r4.xyz, c10, r2.y, r4
add r4.xyz, r4, c12
texld r3, v0, s0
mul r3.xyz, r3, r4
mul r3.w, r3.w, v3.x
mul r3.w, r3.w, c12.w
mov oC0, r3
