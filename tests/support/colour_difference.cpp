/*
 * Screen levels go through linear light and XYZ into L*a*b*, where colours are compared by
 * distance or hue angle.
 */
#include "support/colour_difference.h"

#include <cmath>

Lab ScreenToLab(int red, int green, int blue) {
  const double r = std::pow(red / 255.0, 2.4);
  const double g = std::pow(green / 255.0, 2.4);
  const double b = std::pow(blue / 255.0, 2.4);
  // Dividing by the white point brings levels 255, 255, 255 to about L* 100 with a* and b* near 0.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

double DeltaE(const Lab& x, const Lab& y) {
  return std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) +
                   (x.b - y.b) * (x.b - y.b));
}

double HueDegrees(const Lab& colour) {
  const double degrees = std::atan2(colour.b, colour.a) * 180.0 / M_PI;
  // atan2 gives -180 to 180, so -90 becomes 270.
  return degrees < 0.0 ? degrees + 360.0 : degrees;
}

double HueDistance(double h1, double h2) {
  const double d = std::fabs(h1 - h2);
  // Hues 350 and 10 are 340 apart by subtraction, but 20 around the circle.
  return d > 180.0 ? 360.0 - d : d;
}
