; A movie frame's colour from its three single-channel planes (each in its texture's alpha):
; Y at sampler 0, Cr at 1, Cb at 2, full-range BT.601 as Theora stores them:
; R = Y + 1.402 (Cr - 0.5), G = Y - 0.344136 (Cb - 0.5) - 0.714136 (Cr - 0.5),
; B = Y + 1.772 (Cb - 0.5), chroma 0 being the level 128 of 255 (0.501961); the alpha is the
; alpha plane's at sampler 3 (a white texture there for a movie without alpha: opaque).
ps_3_0
def c0, 1.402, -0.714136, 0, -0.501961
def c1, 0, -0.344136, 1.772, 1
dcl_texcoord0 v0
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_2d s3
texld r0, v0, s0
texld r1, v0, s1
texld r2, v0, s2
texld r4, v0, s3
add r1.x, r1.w, c0.w
add r2.x, r2.w, c0.w
mad r3.xyz, c0, r1.x, r0.w
mad r3.xyz, c1, r2.x, r3
mov r3.w, r4.w
mov oC0, r3
