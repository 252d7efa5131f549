; The shadow map pass: a caster covers its texels with black over the map's white clear, so a
; map texel says how much of it the caster covers (1 - red).
ps_3_0
def c0, 0, 0, 0, 1
mov oC0, c0
