; The texture of sampler stage 0 at the texture coordinate, times the material colour (c0).
ps_3_0
dcl_texcoord0 v0
dcl_2d s0
texld r0, v0, s0
mul oC0, r0, c0
