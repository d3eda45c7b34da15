// NodeByPropertyScan: the nodes of label groups whose property `key`
// equals a value (or, with in_list, one element of a list).
//
// Candidates come from the store's equality lookup under every stored form
// of the value (an Int is also looked up as the equal Float and the other
// way round), restricted to the single label when the groups are one group
// of one label. Such a candidate set is exact and taken as it is; with other
// label groups, or a value that cannot be stored, candidates are checked
// node by node with value_matches_property_value.
//
// With in_list the answer is exact whatever the list holds: the nodes for
// which `n.key IN list` is true, as the query's IN evaluates it (an
// integer, string or boolean element read from an active index, any other
// element's candidates tested with `=`), none for a Null or a value that is
// not a list. The planner leaves out of the Filter above the IN test such
// a scan answers (compiler/optimizer/passes.hpp).
//
// The value is evaluated once per input row; an evaluation error ends the
// scan with that error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "executor/read/scan/label_scan.hpp"

namespace zelk::executor {

struct PropertyCandidates {
  NodeIdList ids;
  bool exact = false;
};

PropertyCandidates indexed_node_property_candidates(const store::InMemoryGraph& graph,
                                                    const LabelGroups& groups,
                                                    const std::string& key,
                                                    const ZelkValue& value);
// The exact candidates of an integer, string or boolean value in one
// non-empty label, appended to `out`, when the property's equality index
// is active: the index keys are made from the value itself (an integer
// also as the float it equals) and the id sets read in place. The ids and
// their order are those of indexed_node_property_candidates. False, with
// nothing appended, for any other value, labels or an inactive index.
// With `cache`, a probe repeated with the same label and key (a cached
// plan's) keeps its walk to the index there (see store::EqualityProbeCache).
bool probe_label_property_index(const store::InMemoryGraph& graph, const LabelGroups& groups,
                                const std::string& key, const ZelkValue& value,
                                std::vector<std::uint64_t>& out,
                                store::EqualityProbeCache* cache = nullptr);
PropertyCandidates property_scan_candidates(const store::InMemoryGraph& graph,
                                            const LabelGroups& groups, const std::string& key,
                                            const ZelkValue& value, bool in_list);
// Live, carrying the label groups, holding `key`, and the stored value
// matches `value`.
bool node_matches_property_filter(const store::InMemoryGraph& graph, std::uint64_t id,
                                  const LabelGroups& groups, const std::string& key,
                                  const ZelkValue& value);
bool property_scan_matches(const store::InMemoryGraph& graph, std::uint64_t id,
                           const LabelGroups& groups, const std::string& key,
                           const ZelkValue& value, bool in_list);

// Whether `filter`, run on the rows of `scan`, only repeats the equality
// the scan decided exactly (one label, no IN list): `n.key = v` (either
// side) of the scan's node and key, where v is the scan's own parameter or
// an equal literal, an integer, a string or a boolean. For those kinds the
// store's equality index and `=` agree (an integer is looked up as itself
// and as the float it equals, as `=` compares it), so the Filter would keep
// every row the scan yields. Only for a graph that nothing changes while
// the rows pass from the scan to the Filter.
bool filter_repeats_exact_scan(const compiler::NodeByPropertyScanExec& scan,
                               const compiler::FilterExec& filter, const ParamMap& params);

// Whether filter_repeats_exact_scan holds for every parameter map whose
// value of the scan's parameter is an integer, a string or a boolean: the
// scan's value is a parameter and the Filter compares the scanned property
// with that same parameter. Reads the plan only.
bool filter_repeats_scan_parameter(const compiler::NodeByPropertyScanExec& scan,
                                   const compiler::FilterExec& filter);

// Whether `filter`, run on the rows of `scan`, repeats the scan's equality
// with the very value the scan looked up (one label, no IN list): `n.key =
// v` (either side) of the scan's node and key, where v is written as the
// scan's value is, and reads only row values and parameters (variables
// other than the scan's node, their properties, parameters, literals). For
// a row whose value is an integer, a string or a boolean the Filter then
// keeps every node of the scan's exact answer (see filter_repeats_exact_
// scan); the scan passes those rows around it. Only for a run whose nodes
// and properties nothing changes (PipelineContext::node_reads_fixed).
bool filter_repeats_scan_value(const compiler::NodeByPropertyScanExec& scan,
                               const compiler::FilterExec& filter);

// Storage for the ids of one index probe, taken from a small per-thread
// stock and handed back when it goes, so that a probe repeated call after
// call allocates nothing. Each holder has its own vector (a scan nested in
// another's rows takes another one); large vectors are not kept.
class KeptIds {
 public:
  KeptIds() noexcept;
  ~KeptIds();
  KeptIds(const KeptIds&) = delete;
  KeptIds& operator=(const KeptIds&) = delete;
  std::vector<std::uint64_t>& ids() noexcept { return ids_; }

 private:
  std::vector<std::uint64_t> ids_;
};

class PropertyScanSink final : public RowSink {
 public:
  // `exact_down`, when given, takes the rows of an exact answer for an
  // integer, string or boolean value in place of `down` (the Filter a
  // filter_repeats_scan_value check found redundant for them).
  PropertyScanSink(PipelineContext& ctx, const compiler::NodeByPropertyScanExec& op,
                   RowSink& down, RowSink* exact_down = nullptr) noexcept
      : ctx_(ctx), op_(op), down_(down), exact_down_(exact_down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::NodeByPropertyScanExec& op_;
  RowSink& down_;
  RowSink* exact_down_;
};

ExecResult<std::vector<Row>> node_by_property_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::NodeByPropertyScanExec& op, std::optional<Deadline> deadline);

}  // namespace zelk::executor
