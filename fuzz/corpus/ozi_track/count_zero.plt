OziExplorer Track Point File Version 2.1
WGS 84
Altitude is in Feet
Reserved 3
0,2,255,T,0,0,2,8421376
0
50.215900,5.516500,1,528.2,44261.4404051,,
50.2,5.5,0,-777,44261.45,,
