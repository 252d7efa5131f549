; A shadow receiver's factor, multiplied into the lit picture: the shadow map (stage 0) read where
; the shadow camera sees the pixel (clip x, y to u = 0.5 + 0.5 x, v = 0.5 - 0.5 y); the map's cover
; (1 - red) times the shadow's intensity (c1.x: the light's intensity times the caster's shadow
; alpha) blends white towards the scene's shadow colour (c0): lerp(1, shadow colour, cover).
ps_3_0
def c31, 0.5, -0.5, 1, 0
dcl_texcoord0 v0
dcl_2d s0
rcp r0.w, v0.w
mul r0.xy, v0.xy, r0.w
mad r0.xy, r0.xy, c31.xy, c31.x
mov r0.zw, c31.w
texld r1, r0, s0
add r2.x, c31.z, -r1.x
mul r2.x, r2.x, c1.x
lrp r3.xyz, r2.x, c0, c31.z
mov r3.w, c31.z
mov oC0, r3
