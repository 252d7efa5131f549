; The shader model 2 twin of lit.ps3.asm.
ps_2_0
def c31, 0, 1, 0, 0
dcl t0
dcl t1
dcl t2
dcl t3
dcl_2d s0
nrm r5.xyz, t2
add r0.xyz, c5, -t1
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
texld r3, t0, s0
mul r3.xyz, r3, r4
mul r3.w, r3.w, t3.x
mul r3.w, r3.w, c12.w
mov oC0, r3
