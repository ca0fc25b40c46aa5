// The geometry the register computation shares: pinhole intrinsics, the
// homography a plane induces between two cameras, the fundamental matrix of
// a pair, projection and pixel transfer through the cameras' radius tables,
// piecewise-linear interpolation and the engine's radial correction table.
// Pure double arithmetic on the caller's data. Only the run-time matrix
// product allocates (its result owns new storage); everything else works on
// fixed-size matrices or views over the caller's storage, so a whole
// register computation runs without touching the heap.
#pragma once

#include <cstdint>

#include "pde/depth_inputs.h"

template <int M, int N>
struct MatrixMxN {
  double m[M * N];
  double& operator()(int r, int c) { return m[r * N + c]; }
  double operator()(int r, int c) const { return m[r * N + c]; }
  double& operator[](int k) { return m[k]; }
  double operator[](int k) const { return m[k]; }
};
using Mat3 = MatrixMxN<3, 3>;
using Normal3 = MatrixMxN<1, 3>;

// A matrix of run-time size over storage it may own. The register
// computation only makes views (a radius table wrapped as 1 x lutSize, a
// table area of the computation object); an owning matrix (the result of
// the matrix product) frees its data and hands it on when moved.
class DynMatrix {
 public:
  DynMatrix() = default;
  DynMatrix(double* data, uint32_t rows, uint32_t columns) : data(data), rows(rows), columns(columns) {}
  virtual ~DynMatrix();
  DynMatrix(DynMatrix const&) = delete;
  DynMatrix& operator=(DynMatrix const&) = delete;
  DynMatrix(DynMatrix&& other)
      : data(other.data), rows(other.rows), columns(other.columns), ownsData(other.ownsData) {
    other.data = nullptr;
    other.rows = 0;
    other.columns = 0;
    other.ownsData = false;
  }

  double& At(uint32_t r, uint32_t c) { return data[r * columns + c]; }
  double At(uint32_t r, uint32_t c) const { return data[r * columns + c]; }

  double* data = nullptr;
  uint32_t rows = 0;
  uint32_t columns = 0;
  bool ownsData = false;
};

namespace pde {

Mat3 Identity3();
Mat3 Mul(Mat3 const& a, Mat3 const& b);
Mat3 Transpose(Mat3 const& a);
Mat3 RotationOf(CamParams const& cam);
// Pixel intrinsics K and their inverse.
Mat3 Intrinsics(CamParams const& cam);
Mat3 InverseIntrinsics(CamParams const& cam);
// Inverse by adjugate over determinant (non-finite when singular).
Mat3 Inverse(Mat3 const& a);

// Linear interpolation of one query; `segment` carries the segment found
// for the previous query when `sorted` (ascending queries) and is updated.
double InterpOne(double const* x, double const* y, uint32_t n, double q, bool sorted, bool uniformTable,
                 uint32_t* segment);

// Moves the image-plane point (x, y) along its radius from one radius
// table to the other (undistort: distorted to ideal). `segment` as above.
void MapRadius(double x, double y, double clampRadius, double const* distortedRadii, double const* idealRadii,
               uint32_t lutSize, bool clamp, bool undistort, bool sorted, bool uniformTable, uint32_t* segment,
               double* xOut, double* yOut);

}  // namespace pde

int RegsUpdate_calcHomographyCoefficients(CamParams const& from, CamParams const& to, Normal3 const& n, double d,
                                          Mat3& H);
int RegsUpdate_calcHomographyCoefficients(CamParams const& from, CamParams const& to, double d, Mat3& H);
int RegsUpdate_CalcFundamentalMatrix(CamParams const& a, CamParams const& b, Mat3& F);
int RegsUpdate_ApplyHomographyBetweenCams(double const& d, Normal3 const& n, CamParams const& a, CamParams const& b,
                                          double u, double v, double& uOut, double& vOut);
// Pixel coordinates of the N points (3 x N) of the common frame; u and v
// hold N values each.
int RegsUpdate_ProjectPoints(CamParams const& cam, DynMatrix const& points, DynMatrix& u, DynMatrix& v);
int RegsUpdate_MapRadii(DynMatrix const& points, double clampRadius, double const* distortedRadii,
                        double const* idealRadii, uint32_t lutSize, DynMatrix& out, bool clamp, bool undistort,
                        bool sortedQueries, bool uniformTable);
// `out` is reshaped to 1 x N; one that holds fewer than N values gets
// new storage that it owns (0 x 0 when that cannot be allocated).
int RegsUpdate_InterpSorted(DynMatrix const& x, DynMatrix const& y, DynMatrix const& queries, DynMatrix& out);
int RegsUpdate_Interp(DynMatrix const& x, DynMatrix const& y, DynMatrix const& queries, DynMatrix& out,
                      bool uniformTable);
// Matrix product with the 1 x 1 shortcuts, into a new matrix that owns its
// storage (none for a 0-element product; 0 x 0 when it cannot be allocated).
DynMatrix RegsUpdate_MatMul(DynMatrix const& a, DynMatrix const& b);

// Samples a camera's radial distortion into the table format of the
// engine's correction units: `out` (at least `entries` values) becomes the
// 1 x entries table; *scaleOut (if given) the table scale S. The three
// ignored parameters of the engine's tool chain are kept in place.
void RegsUpdate_buildLUTForDUC1100(uint32_t tableSize, double const* idealRadii, double const* distortedRadii,
                                   uint32_t entries, uint32_t b, double pixelPitch, uint32_t ignored, double offset,
                                   double limit, double ignoredX, double ignoredY, uint32_t k, bool fromDistorted,
                                   double* scaleOut, int p, int q, int maxCode, DynMatrix& out);
