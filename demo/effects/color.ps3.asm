; "FX_Color": the picture (stage 0) tinted towards colorPlaneColor (c0) by colorPlaneOpacity (c1):
; rgb = opacity x colour + (1 - opacity) x picture; alpha stays the picture's.
ps_3_0
dcl_texcoord0 v0
dcl_2d s0
texld r0, v0, s0
lrp r1, c1.x, c0, r0
mov r1.w, r0.w
mov oC0, r1
