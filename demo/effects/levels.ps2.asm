; The shader model 2 twin of levels.ps3.asm.
ps_2_0
def c7, 0.299, 0.587, 0.114, 0.0
dcl t0
dcl_2d s0
texld r0, t0, s0
add r1, r0, -c1
add r2, c0, -c1
rcp r2.x, r2.x
mul_sat r1, r1, r2.x
rcp r3.x, c2.x
pow r4.x, r1.x, r3.x
pow r4.y, r1.y, r3.x
pow r4.z, r1.z, r3.x
dp3 r5, r4, c7
add r6.xyz, r4, -r5
mul r6.xyz, r6, c6.x
mov r7.x, c3.x
mov r7.y, c4.x
mov r7.z, c5.x
mul r6.xyz, r6, r7
add r4.xyz, r5, r6
mov r4.w, r0.w
mov oC0, r4
