// The `geo` namespace: the distance between two points, the bounding-box
// test and the point constructor (reached also as `point`, `distance` and
// `point.distance`). Wrong kinds give Null; points of different SRIDs and
// unusable coordinate maps raise an error.
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/point.hpp"

namespace zelk::executor::builtins::geo {

namespace {

const ZelkPoint* point_arg(Args a, std::size_t i) noexcept {
  const ZelkValue* v = arg(a, i);
  return v != nullptr ? v->get_if<ZelkPoint>() : nullptr;
}

ZelkValue fn_distance(Args a) {
  const ZelkPoint* p = point_arg(a, 0);
  const ZelkPoint* q = point_arg(a, 1);
  if (!p || !q) return ZelkValue();
  const std::optional<double> d = store::point_distance(*p, *q);
  if (!d) return raise("Cannot compute distance between points with different SRIDs");
  return ZelkValue(*d);
}

ZelkValue fn_within_bbox(Args a) {
  const ZelkPoint* p = point_arg(a, 0);
  const ZelkPoint* c1 = point_arg(a, 1);
  const ZelkPoint* c2 = point_arg(a, 2);
  if (!p || !c1 || !c2) return ZelkValue();
  if (p->srid != c1->srid || p->srid != c2->srid) {
    return raise("geo.within_bbox requires the point and bbox corners to share an SRID");
  }
  const std::optional<bool> inside = store::bbox_contains(*p, *c1, *c2);
  return inside ? ZelkValue(*inside) : ZelkValue();
}

ZelkValue fn_point(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr || v->is_null()) return ZelkValue();
  if (const ZelkPoint* p = v->get_if<ZelkPoint>()) return ZelkValue(*p);
  if (!v->is_map()) return raise("point() expects a coordinate map");
  auto built = build_point_from_map(v->as_map());
  if (!built) return raise(std::move(built.error()));
  return *built ? ZelkValue(**built) : ZelkValue();
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  if (name == "distance") return fn_distance(args);
  if (name == "within_bbox") return fn_within_bbox(args);
  if (name == "point") return fn_point(args);
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::geo
