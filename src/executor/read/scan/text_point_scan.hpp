// Text scans (STARTS WITH, ENDS WITH, CONTAINS on a string property) and
// point scans (a point property inside a box, or within a distance of a
// centre) of nodes and relationships.
//
// Candidates come from a TEXT or POINT index on a single label (for
// relationships, per type) when one covers the key, else from the label
// (type) candidates; every candidate is checked exactly, so an index answer
// may be loose (trigrams, grid cells) and a pattern too short for the index
// still finds exactly the matching entities.
//
// Text tests are on bytes, case-sensitive, and decide as the operators do:
// CONTAINS on a List property is membership (some element equal to the
// searched value, which may be of any kind), so a CONTAINS scan also takes
// the index's list holders as candidates. A searched value that is Null, a
// STARTS WITH or ENDS WITH pattern that is not a String, or a predicate not
// made of points and a number, makes the input row yield nothing. A box on WGS-84 whose lower-left x is greater than its upper-right
// x crosses the antimeridian. A distance on WGS-84 is the haversine distance
// on a sphere of 6371 km (z ignored); elsewhere Euclidean, with z when both
// points carry one. Through a POINT index a geographic distance is first
// widened into degree boxes that surely hold every point within it (across
// the antimeridian and over the poles), then checked exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

bool text_matches(compiler::TextPredicate predicate, std::string_view value,
                  std::string_view pattern) noexcept;

// A point predicate evaluated for one row.
struct PointTest {
  bool box = true;
  ZelkPoint a;  // the lower-left corner, or the centre
  ZelkPoint b;  // the upper-right corner
  double max_distance = 0;
  bool inclusive = false;
  bool holds(const ZelkPoint& p) const;
  // Whether p shares the SRID of the centre, or of both corners. A point
  // that does not is a candidate all the same: the predicate kept above
  // the scan fails on it ("Cannot compute distance between points with
  // different SRIDs"), as it does when no index is used.
  bool comparable(const ZelkPoint& p) const noexcept;
  // A stored point the scan hands up: inside, or not comparable.
  bool passes(const ZelkPoint& p) const { return !comparable(p) || holds(p); }
  // Whether an index answer can stand for the test: the index files every
  // SRID in one grid by x and y, so it answers only when `holds_other`
  // (whether the index holds a point of another SRID than the test's)
  // says no and, for a box, both corners share one SRID.
  template <class HoldsOther>
  bool index_answers(HoldsOther holds_other) const {
    if (box && a.srid != b.srid) return false;
    const std::optional<bool> other = holds_other(a.srid);
    return other.has_value() && !*other;
  }
};

// The point predicate for a row; nothing when its values are not points and
// a number (an evaluation error sets the context's error and stops).
std::optional<PointTest> eval_point_test(PipelineContext& ctx, const compiler::PointPredicate& p,
                                         const Row& row, bool& failed);

class NodeTextScanSink final : public RowSink {
 public:
  NodeTextScanSink(PipelineContext& ctx, const compiler::NodeByTextScanExec& op, RowSink& down)
      : ctx_(ctx), op_(op), down_(down), labels_(ctx.graph, op.labels) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::NodeByTextScanExec& op_;
  RowSink& down_;
  LabelMatcher labels_;
};

class RelTextScanSink final : public RowSink {
 public:
  RelTextScanSink(PipelineContext& ctx, const compiler::RelByTextScanExec& op, RowSink& down) noexcept
      : ctx_(ctx), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::RelByTextScanExec& op_;
  RowSink& down_;
};

class NodePointScanSink final : public RowSink {
 public:
  NodePointScanSink(PipelineContext& ctx, const compiler::NodeByPointScanExec& op, RowSink& down)
      : ctx_(ctx), op_(op), down_(down), labels_(ctx.graph, op.labels) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::NodeByPointScanExec& op_;
  RowSink& down_;
  LabelMatcher labels_;
};

class RelPointScanSink final : public RowSink {
 public:
  RelPointScanSink(PipelineContext& ctx, const compiler::RelByPointScanExec& op, RowSink& down) noexcept
      : ctx_(ctx), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::RelByPointScanExec& op_;
  RowSink& down_;
};

// The degree boxes (x1, y1, x2, y2) that hold every WGS-84 point within
// `metres` of the centre.
std::vector<std::array<double, 4>> geographic_distance_boxes(double x, double y, double metres);

}  // namespace zelk::executor
