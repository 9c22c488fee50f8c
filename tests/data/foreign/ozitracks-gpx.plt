OziExplorer Track Point File Version 2.1
WGS 84
Altitude is in Feet
Reserved 3
0,2,255,track0,0,0,2,8421376
0
0.000000,1.000000,1,-777.0,40180.1278356,,
0.000010,1.000020,0,-777.0,40180.1278472,,
