/*
 * Does the camera geometry in doubles: 3x3 matrix helpers, plane homographies, the fundamental
 * matrix, projection of points through lens tables, table interpolation and a gain table indexed
 * by squared radius. MapRadius is the shared lens step: it looks up a radius through InterpOne,
 * which finds its segment with FindSegment, and scales the point by the ratio. Projection, the
 * pixel mapping between two cameras and the gain table all pass through it. The functions
 * returning int give 0 in every case, so degenerate input shows up in the values, not in the
 * result code.
 */
#include "pde/depth_geometry.h"

#include <cmath>
#include <new>

#include "pde/fixed_point.h"

DynMatrix::~DynMatrix() {
  // A matrix can also be a view of a caller's array, which must outlive it and is not freed here.
  if (ownsData) delete[] data;
}

namespace pde {

Mat3 Identity3() { return Mat3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

Mat3 Mul(Mat3 const& a, Mat3 const& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  }
  return r;
}

Mat3 Transpose(Mat3 const& a) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = a(j, i);
  }
  return r;
}

Mat3 RotationOf(CamParams const& cam) {
  Mat3 r{};
  for (int k = 0; k < 9; ++k) r[k] = cam.rotation[k];
  return r;
}

// Works in pixels: focal length 4, pitch 0.002 and principalX 1.92 give 2000 on the diagonal and
// an offset of 960.
Mat3 Intrinsics(CamParams const& c) {
  double fp = pde::Quotient(c.focalLength, c.pixelPitch);
  return Mat3{{fp, 0, pde::Quotient(c.principalX, c.pixelPitch), 0, fp, pde::Quotient(c.principalY, c.pixelPitch), 0,
               0, 1}};
}

// Written in closed form instead of calling Inverse. With the same numbers, pixel 960 maps to 960
// * 0.0005 - 0.48 = 0, the optical axis.
Mat3 InverseIntrinsics(CamParams const& c) {
  double pf = pde::Quotient(c.pixelPitch, c.focalLength);
  return Mat3{{pf, 0, -pde::Quotient(c.principalX, c.focalLength), 0, pf, -pde::Quotient(c.principalY, c.focalLength),
               0, 0, 1}};
}

Mat3 Inverse(Mat3 const& a) {
  Mat3 adj{};
  adj(0, 0) = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  adj(0, 1) = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
  adj(0, 2) = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  adj(1, 0) = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
  adj(1, 1) = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
  adj(1, 2) = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
  adj(2, 0) = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
  adj(2, 1) = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
  adj(2, 2) = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  // The determinant reuses the first column of the adjugate, so the adjugate has to be complete
  // before the division.
  double det = a(0, 0) * adj(0, 0) + a(0, 1) * adj(1, 0) + a(0, 2) * adj(2, 0);
  // A singular matrix has no inverse: NaN throughout.
  for (int k = 0; k < 9; ++k) adj[k] = pde::Quotient(adj[k], det);
  return adj;
}

namespace {

// Returns s such that x[s] <= q < x[s + 1] for a query inside the table, and the first or last
// segment for one outside. The result stays within 0..n - 2 so that callers can read s + 1; x must
// ascend and n must be at least 2.
uint32_t FindSegment(double const* x, uint32_t n, double q, bool sorted, bool uniformTable, uint32_t start) {
  if (q >= x[n - 1]) return n - 2;
  uint32_t s = 0;
  // The sorted search restarts at the previous segment and never divides:
  // a uniform table only shortens the search of unordered queries.
  if (uniformTable && !sorted) {
    // The first spacing stands for all of them. The quotient is bounded before the cast because
    // converting an out-of-range double is undefined, and the single step forward corrects a
    // result rounded one entry short.
    double pos = pde::Quotient(q - x[0], x[1] - x[0]);
    s = pos > 0 ? (pos < 4294967295.0 ? static_cast<uint32_t>(pos) : 0xFFFFFFFFu) : 0;
    // A quotient past the last entry saturates: s + 1 would wrap to 0.
    if (s < n - 1 && x[s + 1] <= q) s = s + 1;
  } else if (n <= 100) {
    uint32_t k = 0;
    while (k < n && !(q < x[k])) ++k;
    s = k == 0 ? 0 : k - 1;
  } else {
    // Above 100 entries a sorted search starts at the previous segment, so queries must not
    // decrease: one below x[start] ends at start - 1, however far back its true segment lies.
    int64_t lo = sorted ? start : 0;
    int64_t hi = int64_t(n) - 1;
    bool hit = false;
    while (lo <= hi) {
      int64_t mid = (lo + hi) / 2;
      if (x[mid] == q) {
        s = uint32_t(mid);
        hit = true;
        break;
      }
      if (x[mid] < q) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    if (!hit) s = hi < 0 ? 0 : uint32_t(hi);
  }
  if (s >= n - 1) s = n - 2;
  return s;
}

}  // namespace

// The segment pointer carries the search position from one call to the next; null starts at 0.
// Queries outside the table extrapolate along the end segment: x = {0, 1}, y = {0, 2} and q = 3
// give 6.
double InterpOne(double const* x, double const* y, uint32_t n, double q, bool sorted, bool uniformTable,
                 uint32_t* segment) {
  uint32_t s = FindSegment(x, n, q, sorted, uniformTable, segment ? *segment : 0);
  if (segment) *segment = s;
  return y[s] + pde::Quotient((y[s + 1] - y[s]) * (q - x[s]), x[s + 1] - x[s]);
}

void MapRadius(double x, double y, double clampRadius, double const* distortedRadii, double const* idealRadii,
               uint32_t lutSize, bool clamp, bool undistort, bool sorted, bool uniformTable, uint32_t* segment,
               double* xOut, double* yOut) {
  double r = std::sqrt(x * x + y * y);
  // The clamp limits only the radius that is looked up, not the point itself. If clampRadius 2
  // maps to 3, the factor is 1.5 and a point at (4, 0) goes to (6, 0).
  if (clamp && r > clampRadius) r = clampRadius;
  double const* from = undistort ? distortedRadii : idealRadii;
  double const* to = undistort ? idealRadii : distortedRadii;
  double k = 1.0;
  // At the centre the factor stays 1, which avoids 0 / 0 and leaves the segment as it was.
  if (r != 0.0) k = InterpOne(from, to, lutSize, r, sorted, uniformTable, segment) / r;
  *xOut = x * k;
  *yOut = y * k;
}

}  // namespace pde


// Maps pixels of one camera to the other for points on the plane n·X = d. Read from the right, the
// product turns a pixel into a ray, rotates it to world axes, meets the plane, and enters the
// target camera's frame and pixels. Lens tables play no part here.
int RegsUpdate_calcHomographyCoefficients(CamParams const& from, CamParams const& to, Normal3 const& n, double d,
                                          Mat3& H) {
  double delta[3];
  for (int i = 0; i < 3; ++i) delta[i] = from.position[i] - to.position[i];
  // Plane offset measured from the source camera's centre. It is zero when the centre lies on the
  // plane, and m then has rank one and maps everything to a single point.
  double dp = d - (n[0] * from.position[0] + n[1] * from.position[1] + n[2] * from.position[2]);
  Mat3 m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = (i == j ? dp : 0.0) + delta[i] * n[j];
  }
  Mat3 h = pde::Mul(pde::Intrinsics(to), pde::Transpose(pde::RotationOf(to)));
  h = pde::Mul(h, m);
  h = pde::Mul(h, pde::RotationOf(from));
  h = pde::Mul(h, pde::InverseIntrinsics(from));
  // A homography is defined only up to scale; dividing by the last element fixes that element at
  // 1.
  double h22 = h[8];
  for (int k = 0; k < 9; ++k) H[k] = pde::Quotient(h[k], h22);
  return 0;
}

int RegsUpdate_calcHomographyCoefficients(CamParams const& from, CamParams const& to, double d, Mat3& H) {
  return RegsUpdate_calcHomographyCoefficients(from, to, Normal3{{0, 0, 1}}, d, H);
}

// Gives F with x_b^T F x_a = 0 for undistorted homogeneous pixels. The vector e is the offset
// between the cameras in b's axes and ex its cross-product matrix, so cameras at the same position
// yield a zero F.
int RegsUpdate_CalcFundamentalMatrix(CamParams const& a, CamParams const& b, Mat3& F) {
  Mat3 rbt = pde::Transpose(pde::RotationOf(b));
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = a.position[i] - b.position[i];
  double e[3];
  for (int i = 0; i < 3; ++i) e[i] = rbt(i, 0) * t[0] + rbt(i, 1) * t[1] + rbt(i, 2) * t[2];
  Mat3 ex{{0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0}};
  Mat3 E = pde::Mul(pde::Mul(ex, rbt), pde::RotationOf(a));
  F = pde::Mul(pde::Mul(pde::Transpose(pde::InverseIntrinsics(b)), E), pde::InverseIntrinsics(a));
  return 0;
}

namespace {

void ProjectOne(CamParams const& cam, double const X[3], double* u, double* v) {
  double d[3] = {X[0] - cam.position[0], X[1] - cam.position[1], X[2] - cam.position[2]};
  double q[3];
  // Rᵀ · (X − t): column i of R dotted with the difference.
  for (int i = 0; i < 3; ++i) q[i] = cam.rotation[i] * d[0] + cam.rotation[3 + i] * d[1] + cam.rotation[6 + i] * d[2];
  // A point in the camera's own plane has no image: NaN, so the stage ends
  // not finite.
  double x = pde::Quotient(cam.focalLength * q[0], q[2]);
  double y = pde::Quotient(cam.focalLength * q[1], q[2]);
  double xd, yd;
  // With undistort false the lookup goes from ideal to distorted radius. No clamp applies, so
  // points beyond the table follow its last segment.
  pde::MapRadius(x, y, 0.0, cam.distortedRadii, cam.idealRadii, cam.lutSize, false, false, false, false, nullptr, &xd,
                 &yd);
  *u = pde::Quotient(cam.principalX + xd, cam.pixelPitch);
  *v = pde::Quotient(cam.principalY + yd, cam.pixelPitch);
}

}  // namespace

// Takes one point per column, with X, Y and Z in rows 0 to 2. Neither output is resized, so u and
// v must already hold points.columns values.
int RegsUpdate_ProjectPoints(CamParams const& cam, DynMatrix const& points, DynMatrix& u, DynMatrix& v) {
  for (uint32_t i = 0; i < points.columns; ++i) {
    double X[3] = {points.At(0, i), points.At(1, i), points.At(2, i)};
    ProjectOne(cam, X, &u.data[i], &v.data[i]);
  }
  return 0;
}

// Follows one pixel of a to the plane n·X = d and projects the hit into b. Unlike the matrix form
// it applies the lens tables of both cameras.
int RegsUpdate_ApplyHomographyBetweenCams(double const& d, Normal3 const& n, CamParams const& a, CamParams const& b,
                                          double u, double v, double& uOut, double& vOut) {
  double x = a.pixelPitch * u - a.principalX;
  double y = a.pixelPitch * v - a.principalY;
  double xu, yu;
  pde::MapRadius(x, y, 0.0, a.distortedRadii, a.idealRadii, a.lutSize, false, true, false, false, nullptr, &xu, &yu);
  double r[3] = {pde::Quotient(xu, a.focalLength), pde::Quotient(yu, a.focalLength), 1.0};
  double ra[3];
  for (int i = 0; i < 3; ++i) ra[i] = a.rotation[3 * i] * r[0] + a.rotation[3 * i + 1] * r[1] + a.rotation[3 * i + 2] * r[2];
  double nt = n[0] * a.position[0] + n[1] * a.position[1] + n[2] * a.position[2];
  // Solves n·(position + lambda * ra) = d. For the plane Z = 100, a camera at the origin and a ray
  // with z = 1, lambda is 100; a ray parallel to the plane makes the divisor zero.
  double lambda = pde::Quotient(d - nt, n[0] * ra[0] + n[1] * ra[1] + n[2] * ra[2]);
  double X[3];
  for (int i = 0; i < 3; ++i) X[i] = lambda * ra[i] + a.position[i];
  ProjectOne(b, X, &uOut, &vOut);
  return 0;
}

int RegsUpdate_MapRadii(DynMatrix const& points, double clampRadius, double const* distortedRadii,
                        double const* idealRadii, uint32_t lutSize, DynMatrix& out, bool clamp, bool undistort,
                        bool sortedQueries, bool uniformTable) {
  // Shared by all points so that a sorted search can resume; sortedQueries therefore requires
  // radii that do not decrease from column to column.
  uint32_t segment = 0;
  for (uint32_t i = 0; i < points.columns; ++i) {
    double xo, yo;
    pde::MapRadius(points.At(0, i), points.At(1, i), clampRadius, distortedRadii, idealRadii, lutSize, clamp,
                   undistort, sortedQueries, uniformTable, &segment, &xo, &yo);
    out.data[i] = xo;
    out.data[out.columns + i] = yo;
  }
  return 0;
}

namespace {

int InterpAll(DynMatrix const& x, DynMatrix const& y, DynMatrix const& queries, DynMatrix& out, bool sorted,
              bool uniformTable) {
  uint32_t n = queries.rows * queries.columns;
  // An output with enough room is only reshaped, for example 2 x 8 to 1 x 10, and keeps its
  // storage and owner.
  if (out.rows != 1 || out.columns != n) {
    // An output too small for the queries gets storage of its own (a view
    // of the caller's array is left alone); one that cannot be allocated
    // comes back as an empty 0 x 0 matrix.
    if (uint64_t(out.rows) * out.columns < n) {
      if (out.ownsData) delete[] out.data;
      out.data = new (std::nothrow) double[n];
      out.ownsData = out.data != nullptr;
      if (!out.data) n = 0;
    }
    out.rows = n ? 1 : 0;
    out.columns = n;
  }
  uint32_t segment = 0;
  for (uint32_t i = 0; i < n; ++i) {
    out.data[i] = pde::InterpOne(x.data, y.data, x.columns, queries.data[i], sorted, uniformTable, &segment);
  }
  return 0;
}

}  // namespace

int RegsUpdate_InterpSorted(DynMatrix const& x, DynMatrix const& y, DynMatrix const& queries, DynMatrix& out) {
  return InterpAll(x, y, queries, out, true, false);
}

int RegsUpdate_Interp(DynMatrix const& x, DynMatrix const& y, DynMatrix const& queries, DynMatrix& out,
                      bool uniformTable) {
  return InterpAll(x, y, queries, out, false, uniformTable);
}

// A 1 x 1 operand on either side scales the other matrix. Otherwise a.columns must equal b.rows,
// which is not checked here.
DynMatrix RegsUpdate_MatMul(DynMatrix const& a, DynMatrix const& b) {
  bool const scaleB = a.rows == 1 && a.columns == 1;
  bool const scaleA = !scaleB && b.rows == 1 && b.columns == 1;
  uint32_t const rows = scaleB ? b.rows : a.rows;
  uint32_t const columns = scaleA ? a.columns : b.columns;
  uint64_t const count = uint64_t(rows) * columns;
  DynMatrix out;
  // A product too large to allocate comes back as an empty 0 x 0 matrix.
  if (count > 0xFFFFFFFFu) return out;
  if (count != 0) {
    out.data = new (std::nothrow) double[count];
    if (out.data == nullptr) return out;
    out.ownsData = true;
  }
  out.rows = rows;
  out.columns = columns;
  if (scaleB || scaleA) {
    DynMatrix const& m = scaleB ? b : a;
    double const k = scaleB ? a.data[0] : b.data[0];
    for (uint32_t i = 0; i < count; ++i) out.data[i] = k * m.data[i];
    return out;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) {
      double s = 0;
      for (uint32_t k = 0; k < a.columns; ++k) s += a.At(i, k) * b.At(k, j);
      out.At(i, j) = s;
    }
  }
  return out;
}

// Fills out with the ratio of mapped to original radius plus offset, sampled over codes
// proportional to squared radius. The caller provides storage for the given number of entries, and
// p must not exceed b or the fine step's shift count wraps.
void RegsUpdate_buildLUTForDUC1100(uint32_t tableSize, double const* idealRadii, double const* distortedRadii,
                                   uint32_t entries, uint32_t b, double pixelPitch, uint32_t /*ignored*/,
                                   double offset, double limit, double /*ignoredX*/, double /*ignoredY*/, uint32_t k,
                                   bool fromDistorted, double* scaleOut, int p, int q, int maxCode, DynMatrix& out) {
  out.rows = 1;
  out.columns = entries;
  for (uint32_t i = 0; i < entries; ++i) out.data[i] = 0.0;
  // The code of the last entry, given fine steps below coarseStart and coarse steps after it. With
  // b = 4, p = 1, q = 2 and 20 entries it is 16 * (20 - 4 - 1) = 240: 8 samples from 0 to 56, then
  // 12 from 64 to 240.
  uint32_t const lastCode = (1u << b) * (entries - (1u << q) * ((1u << p) - 1u) - 1u);
  if (tableSize == 0) {
    if (scaleOut) *scaleOut = 0.0;
  } else if (tableSize == 2 && distortedRadii[0] == 0.0 && distortedRadii[1] == 1.0 && idealRadii[0] == 0.0 &&
             idealRadii[1] == 1.0) {
    // Tables that map 0 to 0 and 1 to 1 change no radius, so the gain is 1 everywhere and no
    // sampling is needed.
    for (uint32_t i = 0; i < entries; ++i) out.data[i] = 1.0 + offset;
    if (scaleOut) *scaleOut = 1024.0;
  } else {
    double rMax = fromDistorted ? distortedRadii[tableSize - 1] : idealRadii[tableSize - 1];
    double code = maxCode != 0 ? double(maxCode) : double(lastCode);
    double rp = pde::Quotient(rMax, pixelPitch);
    // Factor from squared pixel radius to code, with k fraction bits: code 240, a radius of 200
    // pixels and k = 20 give floor(0.006 * 1048576) = 6291. Rounding down can put the last code
    // slightly past rMax, which the clamp in sample absorbs.
    double S = std::floor(pde::Quotient(code, rp * rp) * std::ldexp(1.0, int(k)));
    if (scaleOut) *scaleOut = S;
    double g = std::ldexp(1.0, -int(k));
    uint32_t const fineStep = 1u << (b - uint32_t(p));
    uint32_t const coarseStart = 1u << (uint32_t(q) + b);
    uint32_t const coarseStep = 1u << b;
    uint32_t i = 0;
    uint32_t segment = 0;
    auto sample = [&](uint32_t c) {
      // Inverts the scale to get the radius of code c. Codes rise through both loops, which is
      // what lets the sorted search share one segment.
      double r = pixelPitch * std::sqrt(pde::Quotient(double(c), S * g));
      double xm, ym;
      pde::MapRadius(r, 0.0, rMax, distortedRadii, idealRadii, tableSize, true, fromDistorted, true, false, &segment,
                     &xm, &ym);
      out.data[i++] = (r > 2.220446049250313e-16 ? xm / r : 1.0) + offset;
    };
    for (uint32_t c = 0; c < coarseStart - 1 && i < entries; c += fineStep) sample(c);
    for (uint32_t c = coarseStart; c <= lastCode && i < entries; c += coarseStep) sample(c);
  }
  for (uint32_t i = 0; i < entries; ++i) {
    if (out.data[i] > limit) out.data[i] = limit;
    if (out.data[i] < -limit) out.data[i] = -limit;
  }
}
