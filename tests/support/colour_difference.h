// CIE L*a*b* of screen colours and the CIE76 difference between two of them.
#pragma once

#include <cstdint>

struct Lab {
  double l, a, b;
};

// A BT.709 screen colour of 8-bit levels, shown with gamma 2.4, in CIE L*a*b* (D65).
Lab ScreenToLab(int red, int green, int blue);

// The CIE76 colour difference (Euclidean distance in L*a*b*).
double DeltaE(const Lab& x, const Lab& y);

// The hue angle of a colour in degrees, 0..360.
double HueDegrees(const Lab& colour);

// The smallest angle between two hues, 0..180.
double HueDistance(double h1, double h2);
