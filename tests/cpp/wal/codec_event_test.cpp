// Mutation events and payloads: sizes, bytes, the decoder's checks, and a
// randomized round trip over every event kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/schema_codec.hpp"
#include "wal/codec/encode.hpp"
#include "wal/codec/payload_reader.hpp"
#include "log_harness.hpp"
#include "wal/segment/record.hpp"
#include "wal_test_util.hpp"

namespace zelk::wal {
namespace {

using store::MutationEvent;
using store::PropertyValue;
using testing::Bytes;
using testing::ListSource;
using testing::bytes_of;
using testing::event_bytes;
using testing::put_text;
using testing::put_u64;

// Every mutation payload starts with these four bytes; a single event or a batch count follows
// them.
Bytes magic() { return bytes_of({'Z', 'W', '1', 0}); }

// The expectation is non-fatal because a function that returns a value cannot use the ASSERT
// macros. After a failed sizing the test goes on with whatever n holds.
std::size_t sized(const MutationEvent& e) {
  std::size_t n = 0;
  EXPECT_TRUE(codec::size_event(e, n));
  return n;
}

// For payloads that must not decode. If one does, the expectation fails and the placeholder text
// is returned, so error() is never read from a result that holds a value.
std::string batch_error(const Bytes& payload) {
  auto r = codec::decode_events(payload);
  EXPECT_FALSE(r.has_value());
  return r ? "<decoded>" : r.error().display();
}

// Same contract as batch_error, for the payload form with no count: one event directly after the
// magic.
std::string single_error(const Bytes& payload) {
  auto r = codec::decode_event(payload);
  EXPECT_FALSE(r.has_value());
  return r ? "<decoded>" : r.error().display();
}

// Decode errors carry this prefix in front of the specific cause, so the tests below spell out
// only the cause.
std::string text_of(const std::string& inner) { return "WAL record could not be decoded: " + inner; }

TEST(WalEventCodec, SizesOfTheFixedExamples) {
  // Clear: the tag alone; its single-mutation payload is magic + 12.
  EXPECT_EQ(event_bytes(MutationEvent::Clear{}), bytes_of({12}));
  auto clear_record = record_length(RecordKind::Mutation, std::vector<MutationEvent>{MutationEvent::Clear{}});
  ASSERT_TRUE(clear_record);
  // Taking the framing off leaves the payload alone: 4 bytes of magic and 1 of tag.
  EXPECT_EQ(*clear_record - kRecordFraming, 5u);
  Bytes clear_payload = magic();
  clear_payload.push_back(12);
  auto clear = codec::decode_event(clear_payload);
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, MutationEvent(MutationEvent::Clear{}));

  // The tag 10, then the node id as eight bytes, lowest first. Integers keep this width whatever
  // their value.
  EXPECT_EQ(event_bytes(MutationEvent::DeleteNode{7}), bytes_of({10, 7, 0, 0, 0, 0, 0, 0, 0}));

  const MutationEvent set = MutationEvent::SetNodeProperty{1, store::intern("name"),
                                                           store::PropertyValue("abc")};
  // 1 tag + 8 id + 8 key length + 4 for "name" = 21, then the value: 1 type tag + 8 length + 3 for
  // "abc" = 12, giving 33.
  EXPECT_EQ(sized(set), 33u);
  EXPECT_EQ(event_bytes(set).size(), 33u);

  const MutationEvent create = MutationEvent::CreateNode{0, {"Person"}, {}};
  // 1 tag + 8 id + 8 label count + 8 length + 6 for "Person" + 8 property count = 39. An empty
  // property map still costs its count.
  EXPECT_EQ(sized(create), 39u);
  EXPECT_EQ(event_bytes(create).size(), 39u);
}

TEST(WalEventCodec, BatchPayloadShapes) {
  // A batch of no events is valid: the magic and a zero count, 12 bytes in all.
  Bytes empty = magic();
  put_u64(empty, 0);
  auto none = codec::decode_events(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  Bytes extra = empty;
  extra.push_back(0);
  EXPECT_EQ(batch_error(extra), text_of("trailing bytes in WAL mutation payload: 1"));

  // A payload too short to hold the magic is reported as bad magic, not as truncated, in both
  // forms.
  EXPECT_EQ(batch_error(bytes_of({'Z', 'W', '1'})), text_of("WAL mutation payload has bad magic"));
  EXPECT_EQ(single_error(bytes_of({'Z', 'W', '1'})), text_of("WAL mutation payload has bad magic"));
  EXPECT_EQ(single_error(bytes_of({'Z', 'W', '2', 0, 12})), text_of("WAL mutation payload has bad magic"));

  // Only four of the count's eight bytes are present, so the failure comes after the magic has
  // been accepted.
  Bytes short_batch = magic();
  short_batch.insert(short_batch.end(), {1, 0, 0, 0});
  EXPECT_EQ(batch_error(short_batch), text_of("truncated WAL mutation payload"));
  EXPECT_EQ(single_error(magic()), text_of("truncated WAL mutation payload"));

  // An event takes at least its tag byte, so 5 events cannot fit in 4 bytes. The four bytes are
  // valid Clear events: the error names the count, where decoding up to the missing fifth event
  // would have reported truncation.
  Bytes count5 = magic();
  put_u64(count5, 5);
  count5.insert(count5.end(), {12, 12, 12, 12});
  EXPECT_EQ(batch_error(count5), text_of("WAL event count 5 exceeds remaining WAL payload"));

  // One complete Clear, then two bytes over. The error gives the number left after the event, here
  // 2.
  Bytes single_trailing = magic();
  single_trailing.insert(single_trailing.end(), {12, 0, 0});
  EXPECT_EQ(single_error(single_trailing), text_of("trailing bytes in WAL mutation payload: 2"));
}

TEST(WalEventCodec, TagsAndFields) {
  for (int tag : {0, 17, 255}) {
    Bytes p = magic();
    p.push_back(static_cast<std::uint8_t>(tag));
    EXPECT_EQ(single_error(p), text_of("unknown WAL mutation tag " + std::to_string(tag)));
  }

  Bytes drop = magic();
  drop.push_back(14);
  put_text(drop, "idx");
  // The flag byte is 2, not 1, and still decodes as true: the decoder does not insist on 0 or 1.
  drop.push_back(2);
  auto dropped = codec::decode_event(drop);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, MutationEvent(MutationEvent::DropIndex{"idx", true}));

  // Labels come back exactly as written, repeats included.
  Bytes node = magic();
  node.push_back(1);
  put_u64(node, 3);
  put_u64(node, 2);
  put_text(node, "A");
  put_text(node, "A");
  put_u64(node, 2);  // the same key twice: one entry, the later value
  put_text(node, "k");
  // An integer value: type tag 2, then eight bytes lowest first, here 1. The second entry for "k"
  // holds 2, which is the one that must survive.
  node.insert(node.end(), {2, 1, 0, 0, 0, 0, 0, 0, 0});
  put_text(node, "k");
  node.insert(node.end(), {2, 2, 0, 0, 0, 0, 0, 0, 0});
  auto created = codec::decode_event(node);
  ASSERT_TRUE(created);
  const auto& c = std::get<MutationEvent::CreateNode>(created->storage());
  EXPECT_EQ(c.labels, (std::vector<std::string>{"A", "A"}));
  ASSERT_EQ(c.properties.size(), 1u);
  EXPECT_EQ(*c.properties.get("k"), store::PropertyValue(std::int64_t{2}));

  Bytes strings = magic();
  strings.push_back(1);
  put_u64(strings, 3);
  // The label count is 2 to the 40th with nothing after it. It has to be refused against the bytes
  // remaining, before anything is read or sized from it.
  put_u64(strings, 1ULL << 40);
  EXPECT_EQ(single_error(strings), text_of("string count 1099511627776 exceeds remaining WAL payload"));

  Bytes props = magic();
  props.push_back(1);
  put_u64(props, 3);
  // Zero labels, so the next eight bytes are read as the property count, and 77 is checked against
  // an empty remainder.
  put_u64(props, 0);
  put_u64(props, 77);
  EXPECT_EQ(single_error(props), text_of("property count 77 exceeds remaining WAL payload"));
}

TEST(WalEventCodec, EmbeddedRequestsMustBeConsumed) {
  store::IndexRequest request;
  request.name = "by_name";
  request.label = "Person";
  request.properties = {"name"};
  auto bytes = store::encode_index_request(request);
  ASSERT_TRUE(bytes);
  // The two bytes go on after a valid request but before its length is written, so the length of
  // the embedded block covers them. The outer payload is then well formed, and only the check that
  // the request uses up its whole block can fail.
  bytes->push_back(0);
  bytes->push_back(0);
  Bytes p = magic();
  p.push_back(13);
  put_u64(p, bytes->size());
  p.insert(p.end(), bytes->begin(), bytes->end());
  // The flag that follows the request, present so that the payload is not simply cut short.
  p.push_back(1);
  EXPECT_EQ(single_error(p),
            text_of("CreateIndex decode failed: store value decode failed: trailing bytes: 2"));
}

TEST(WalEventCodec, FirstBadEventEndsTheBatch) {
  Bytes p = magic();
  // Three events in three bytes pass the count check, so decoding really starts. The first Clear
  // decodes, then tag 99 fails the whole call; no partial list comes back.
  put_u64(p, 3);
  p.push_back(12);
  p.push_back(99);  // the second event
  p.push_back(12);
  EXPECT_EQ(batch_error(p), text_of("unknown WAL mutation tag 99"));
}

TEST(WalEventCodec, RandomEventsRoundTrip) {
  // A fixed seed, so a failing round comes up again on the next run.
  testing::RandomEvents gen(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<MutationEvent> events;
    // Each of the 16 kinds appears once in every round, whatever the generator would have drawn;
    // eight random ones follow, making 24 events a round.
    for (int k = 0; k < 16; ++k) events.push_back(gen.of_kind(static_cast<MutationEvent::Kind>(k)));
    for (int k = 0; k < 8; ++k) events.push_back(gen.any());
    for (const auto& e : events) {
      std::size_t n = 0;
      ASSERT_TRUE(codec::size_event(e, n));
      Bytes bytes = event_bytes(e);
      // The sizing and the writing are separate code paths that must agree: a record's length is
      // worked out from the sizes.
      ASSERT_EQ(n, bytes.size()) << store::kind_name(e.kind());
      Bytes payload = magic();
      payload.insert(payload.end(), bytes.begin(), bytes.end());
      auto back = codec::decode_event(payload);
      ASSERT_TRUE(back) << back.error().display();
      // By bytes, so NaN payloads count as equal and -0.0 as distinct.
      ASSERT_EQ(event_bytes(*back), bytes) << store::kind_name(e.kind());
    }
    // The same events again as one batch record, which covers the framing, the count and the
    // boundaries between neighbouring events.
    Bytes batch;
    ASSERT_TRUE(append_record(batch, RecordKind::MutationBatch, Lsn(2), 1, events));
    auto record = decode_record(batch);
    ASSERT_TRUE(record) << record.error().display();
    ASSERT_EQ(record->events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      ASSERT_EQ(event_bytes(record->events[i]), event_bytes(events[i]));
    }
  }
}

// The record of a batch built by hand from each event's own bytes: framing,
// magic, count, the events one after another, the CRC.
Bytes batch_record_by_hand(const std::vector<MutationEvent>& events, std::uint64_t lsn,
                           std::uint64_t tx) {
  Bytes body = magic();
  put_u64(body, events.size());
  for (const auto& e : events) {
    Bytes b = event_bytes(e);
    body.insert(body.end(), b.begin(), b.end());
  }
  // 21 is the 4-byte length, the kind byte, the 8-byte lsn and the 8-byte tx; the last 4 are the
  // CRC. The length field counts the whole record, itself included: an empty batch gives 21 + 12 +
  // 4 = 37.
  const std::uint32_t total = static_cast<std::uint32_t>(21 + body.size() + 4);
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(RecordKind::MutationBatch));
  put_u64(out, lsn);
  put_u64(out, tx);
  out.insert(out.end(), body.begin(), body.end());
  // Taken over everything written so far, so the checksum covers the length, kind, lsn and tx as
  // well as the payload.
  const std::uint32_t crc = crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

// The loop's <= runs once more than the limit, and each turn wraps the value in one more list. The
// result is one level too deep, the smallest nesting that must fail.
PropertyValue too_deep_value() {
  PropertyValue v;
  for (std::size_t i = 0; i <= store::kMaxValueNesting; ++i) {
    PropertyValue::List l;
    l.push_back(std::move(v));
    v = PropertyValue(std::move(l));
  }
  return v;
}

// A batch like a whole graph's: every third event of any kind, the others
// nodes with a few properties.
std::vector<MutationEvent> mixed_events(std::size_t count, std::uint64_t seed) {
  testing::RandomEvents gen(seed);
  std::vector<MutationEvent> events;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 3 == 0) {
      events.push_back(gen.any());
    } else {
      store::PropertyMap props;
      props.insert(store::intern("id"), store::PropertyValue(static_cast<std::int64_t>(i)));
      // Names run from 0 to 39 characters, so neighbouring events differ in size and a wrong
      // offset between them would shift the bytes.
      props.insert(store::intern("name"), store::PropertyValue(std::string(i % 40, 'n')));
      events.push_back(MutationEvent::CreateNode{i, {"Person"}, std::move(props)});
    }
  }
  return events;
}

TEST(WalEventCodec, LargeBatchesEncodeAsEventAfterEvent) {
  // Large batches are sized and written in chunks on several threads: the
  // bytes must be those of the events one after another, at chunk edges
  // too, after bytes already in the buffer.
  for (std::size_t count : {8191u, 8192u, 8193u, 2048u * 5 + 7, 20000u}) {
    // 8192 is four times 2048, so the counts around it fall one short of, on and one past a
    // multiple, and 2048 * 5 + 7 leaves a short remainder of seven.
    const std::vector<MutationEvent> events = mixed_events(count, 11);
    const Bytes expected = batch_record_by_hand(events, 9, 8);
    auto length = record_length(RecordKind::MutationBatch, events);
    ASSERT_TRUE(length) << length.error().display();
    EXPECT_EQ(*length, expected.size()) << count;
    // Three bytes in front, so that an offset or a checksum taken from the start of the buffer
    // instead of the start of the record would show up.
    Bytes out = bytes_of({1, 2, 3});
    ASSERT_TRUE(append_record(out, RecordKind::MutationBatch, Lsn(9), 8, events)) << count;
    // This has to stop the test on a mismatch: std::equal below reads as many bytes from out as
    // expected holds, and would run past the end of a shorter buffer.
    ASSERT_EQ(out.size(), 3 + expected.size()) << count;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 3)) << count;
    auto back = decode_record({out.data() + 3, out.size() - 3});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->events.size(), count);
  }
}

TEST(WalEventCodec, LargeBatchWithAnEventThatCannotEncodeLeavesTheBufferAlone) {
  // One event too deep to encode, in the first, a middle or the last chunk
  // (or two of them): the batch fails with its error and the buffer keeps
  // only what it held.
  const std::vector<std::vector<std::size_t>> cases = {{0}, {2047}, {2048}, {5000}, {9999}, {3000, 9000}};
  for (const auto& bad : cases) {
    std::vector<MutationEvent> events;
    for (std::size_t i = 0; i < 10000; ++i) {
      store::PropertyMap props;
      props.insert(store::intern("id"), store::PropertyValue(static_cast<std::int64_t>(i)));
      // A bad event keeps its normal id property and gains one that cannot be encoded. Indexes
      // 2047 and 2048 lie on either side of a multiple of 2048, and 9999 is the last event.
      if (std::ranges::find(bad, i) != bad.end()) props.insert(store::intern("deep"), too_deep_value());
      events.push_back(MutationEvent::CreateNode{i, {"Person"}, std::move(props)});
    }
    Bytes out = bytes_of({7, 7});
    auto appended = append_record(out, RecordKind::MutationBatch, Lsn(2), 1, events);
    ASSERT_FALSE(appended) << bad.front();
    EXPECT_EQ(appended.error().display(),
              "WAL record could not be encoded: property value nesting exceeds 1000 levels");
    EXPECT_EQ(out, bytes_of({7, 7}));
    // Sizing alone must refuse the batch with the same text as appending does.
    auto length = record_length(RecordKind::MutationBatch, events);
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error().display(), appended.error().display());
  }
}


// With ids at a fixed width, only the name's length changes the size. A 10-character name gives 70
// bytes: 39 for the bare node, 12 for the key and 19 for the value. One more character adds
// exactly one byte.
MutationEvent node_named(std::uint64_t id, std::string name) {
  store::PropertyMap props;
  props.insert(store::intern("name"), store::PropertyValue(std::move(name)));
  return MutationEvent::CreateNode{id, {"Person"}, std::move(props)};
}

LogBuffer log_buffer_of(const Bytes& bytes) { return LogBuffer(bytes.begin(), bytes.end()); }

TEST(WalEventSource, ARecordFromASourceIsTheRecordOfItsList) {
  // None, a few, and as many as a list encodes in chunks on several
  // threads: the record is the same, after bytes already in the buffer, in
  // either kind of buffer.
  for (std::size_t count : {0u, 1u, 7u, 8191u, 8192u, 20000u}) {
    const auto events = mixed_events(count, count + 1);
    ListSource source(events);
    // This is the source's first pass. The result holds the event count and the full record
    // length, and the writing calls below take it instead of sizing again.
    auto size = batch_record_size(source);
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(size->events, count);
    EXPECT_EQ(size->total, record_length(RecordKind::MutationBatch, events).value()) << count;
    Bytes listed = bytes_of({1, 2, 3});
    ASSERT_TRUE(append_record(listed, RecordKind::MutationBatch, Lsn(9), 8, events));
    Bytes streamed = bytes_of({1, 2, 3});
    ASSERT_TRUE(append_batch_record(streamed, Lsn(9), 8, source, *size));
    EXPECT_EQ(streamed, listed) << count;
    LogBuffer buffer = log_buffer_of(bytes_of({1, 2, 3}));
    ASSERT_TRUE(append_batch_record(buffer, Lsn(9), 8, source, *size));
    EXPECT_EQ(buffer, log_buffer_of(listed)) << count;
    // One pass to size and one for each of the two writes. A fourth would mean that a write had
    // gone through the source an extra time.
    EXPECT_EQ(source.passes_run(), 3u);
  }
}

TEST(WalEventSource, ASourceThatCannotBeWrittenLeavesTheBufferAlone) {
  std::vector<MutationEvent> base;
  for (std::uint64_t i = 0; i < 100; ++i) base.push_back(node_named(i, std::string(10, 'a')));
  // Copies the base list and swaps a single event, so the other 99 stay identical between the
  // sized and the written pass.
  auto changed = [&base](std::size_t at, MutationEvent event) {
    auto events = base;
    events[at] = std::move(event);
    return events;
  };
  auto longer = base;
  longer.push_back(MutationEvent::Clear{});
  auto shorter = base;
  shorter.pop_back();
  store::PropertyMap deep;
  deep.insert(store::intern("deep"), too_deep_value());
  const MutationEvent too_deep = MutationEvent::CreateNode{50, {}, std::move(deep)};
  const std::string disagrees =
      "WAL record could not be encoded: record payload size disagrees with its sizing";
  struct Case {
    const char* what;
    std::vector<std::vector<MutationEvent>> passes;  // sized, written
    // The pass, counted from 0, the event at which to stop, and whether to throw instead of
    // returning an error. Stop{1, 50, false} lets sizing finish and fails at event 50 of the
    // write.
    std::optional<ListSource::Stop> stop;
    std::string error;
  };
  const Case cases[] = {
      {"an event more when written", {base, longer}, {}, disagrees},
      {"an event fewer when written", {base, shorter}, {}, disagrees},
      {"a larger event when written", {base, changed(50, node_named(50, std::string(11, 'a')))}, {},
       disagrees},
      {"a larger last event when written", {base, changed(99, node_named(99, std::string(11, 'a')))},
       {}, disagrees},
      {"a smaller event when written", {base, changed(50, MutationEvent::Clear{})}, {}, disagrees},
      {"an event too deep when written", {base, changed(50, too_deep)}, {},
       "WAL record could not be encoded: property value nesting exceeds 1000 levels"},
      {"the source fails when written", {base}, ListSource::Stop{1, 50, false},
       "WAL record could not be encoded: stopped"},
  };
  for (const Case& c : cases) {
    // Each case runs against both buffer types, with a fresh source each time because a source
    // counts the passes it has run.
    for (bool log_buffer : {false, true}) {
      ListSource source(c.passes, c.stop);
      auto size = batch_record_size(source);
      ASSERT_TRUE(size) << c.what;
      const Bytes before = bytes_of({7, 7});
      Bytes out = before;
      LogBuffer buffer = log_buffer_of(before);
      auto appended = log_buffer ? append_batch_record(buffer, Lsn(2), 1, source, *size)
                                 : append_batch_record(out, Lsn(2), 1, source, *size);
      ASSERT_FALSE(appended) << c.what;
      EXPECT_EQ(appended.error().display(), c.error) << c.what;
      EXPECT_EQ(out, before) << c.what;
      EXPECT_EQ(buffer, log_buffer_of(before)) << c.what;
    }
  }
  // A size that is not the source's.
  ListSource source(base);
  const BatchSize size = batch_record_size(source).value();
  // The total one byte off in either direction, the right total with one event too many, and a
  // size of zero, which is less than the framing alone. Both fields must match what the source
  // yields.
  for (const BatchSize& wrong : {BatchSize{size.events, size.total - 1}, BatchSize{size.events, size.total + 1},
                                 BatchSize{size.events + 1, size.total}, BatchSize{0, 0}}) {
    Bytes out = bytes_of({7, 7});
    auto appended = append_batch_record(out, Lsn(2), 1, source, wrong);
    ASSERT_FALSE(appended) << wrong.total;
    EXPECT_EQ(appended.error().display(), disagrees);
    EXPECT_EQ(out, bytes_of({7, 7}));
  }
}

TEST(WalEventSource, ASizingFailureIsTheListsError) {
  // The first failing event in the list's order gives the error, as for a
  // list of the same events (sized in chunks when large).
  for (std::size_t count : {100u, 10000u}) {
    // The first, a middle and the last event, then two bad events in one list.
    for (const std::vector<std::size_t>& bad : {std::vector<std::size_t>{0}, {count / 2}, {count - 1},
                                                {count / 3, count / 2}}) {
      std::vector<MutationEvent> events;
      for (std::size_t i = 0; i < count; ++i) {
        store::PropertyMap props;
        props.insert(store::intern("id"), store::PropertyValue(static_cast<std::int64_t>(i)));
        if (std::ranges::find(bad, i) != bad.end()) props.insert(store::intern("deep"), too_deep_value());
        events.push_back(MutationEvent::CreateNode{i, {"Person"}, std::move(props)});
      }
      auto size = batch_record_size(ListSource(events));
      ASSERT_FALSE(size) << count;
      EXPECT_EQ(size.error().display(),
                record_length(RecordKind::MutationBatch, events).error().display());
    }
  }
  // The stop is in pass 0, so the source's own error surfaces from sizing, before any buffer is
  // involved.
  auto stopped = batch_record_size(ListSource(mixed_events(10, 1), ListSource::Stop{0, 3, false}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "WAL record could not be encoded: stopped");
}

TEST(WalEventSource, ASourceThatThrowsWhileWrittenLeavesTheBufferAlone) {
  const auto events = mixed_events(100, 3);
  for (std::size_t at : {0u, 50u, 99u}) {
    ListSource source(events, ListSource::Stop{1, at, true});
    // The source throws only in pass 1, so sizing succeeds and the exception comes while the
    // record is being written, at the first, a middle or the last event.
    const BatchSize size = batch_record_size(source).value();
    LogBuffer buffer = log_buffer_of(bytes_of({7, 7}));
    // The exception reaches the caller as it is, not turned into an error result, and the bytes
    // already appended must still be gone afterwards.
    EXPECT_THROW((void)append_batch_record(buffer, Lsn(2), 1, source, size), std::runtime_error);
    EXPECT_EQ(buffer, log_buffer_of(bytes_of({7, 7}))) << at;
  }
}

}  // namespace
}  // namespace zelk::wal

namespace zelk::wal {
namespace {

// The records laid one after another in `bytes`.
std::vector<WalRecord> records_in(std::span<const std::uint8_t> bytes) {
  std::vector<WalRecord> out;
  for (std::size_t at = 0; at < bytes.size();) {
    // Each record opens with its own full length, so adding it to the offset lands on the next
    // record.
    const std::uint32_t len = le_u32(bytes.subspan(at, 4)).value();
    auto record = decode_record(bytes.subspan(at, len));
    EXPECT_TRUE(record) << record.error().display();
    // After a record that does not decode, the walk ends with the records read so far; the
    // caller's count check then fails too.
    if (!record) break;
    out.push_back(std::move(*record));
    at += len;
  }
  return out;
}

TEST(WalBatchSplit, EventsThatDoNotFitInOneRecordAreSplitInOrder) {
  // Lists and sources of the same events, few and as many as a list sizes
  // in chunks, under limits that split them into a few or many records and
  // one that does not split them: the same bytes both ways, consecutive
  // lsns, every record within the limit and holding at least one event, each
  // as full as the next event allows, the events in order.
  struct Case {
    std::size_t count;
    std::size_t limit;
  };
  const Case cases[] = {{1, 1 << 20},  {40, 1 << 20}, {40, 600},   {40, 120},
                        {9000, 1 << 20}, {9000, 65536}, {20000, 200000}, {20000, 3000}};
  for (Case c : cases) {
    const auto events = mixed_events(c.count, c.count + c.limit);
    // No lower than the longest event's record.
    for (const auto& e : events) c.limit = std::max(c.limit, kRecordFraming + 12 + sized(e));
    const std::string what = std::to_string(c.count) + " events, limit " + std::to_string(c.limit);
    LogBuffer listed = log_buffer_of(bytes_of({7}));
    auto count = append_batch_records(listed, Lsn(10), 9, events, c.limit);
    ASSERT_TRUE(count) << what << ": " << count.error().display();
    ListSource source(events);
    // One pass over the source sizes all the records: each entry holds one record's event count
    // and length, in order.
    auto sizes = batch_record_sizes(source, c.limit);
    ASSERT_TRUE(sizes) << what;
    ASSERT_EQ(sizes->size(), *count) << what;
    LogBuffer streamed = log_buffer_of(bytes_of({7}));
    ASSERT_TRUE(append_batch_records(streamed, Lsn(10), 9, source, *sizes)) << what;
    EXPECT_EQ(streamed, listed) << what;
    // Two passes however many records there are: one for the sizes and one that writes them all.
    EXPECT_EQ(source.passes_run(), 2u) << what;

    const auto records = records_in(std::span<const std::uint8_t>(listed).subspan(1));
    ASSERT_EQ(records.size(), *count) << what;
    std::vector<MutationEvent> joined;
    // Starts at 1 to skip the byte that was in the buffer beforehand. Adding up the record lengths
    // must then end exactly at the buffer's size, with no gap or leftover.
    std::size_t at = 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const WalRecord& r = records[i];
      EXPECT_EQ(r.kind, RecordKind::MutationBatch) << what;
      EXPECT_EQ(r.lsn, Lsn(10 + i)) << what;
      EXPECT_EQ(r.tx, 9u) << what;
      ASSERT_FALSE(r.events.empty()) << what;
      const std::size_t length = record_length(RecordKind::MutationBatch, r.events).value();
      EXPECT_EQ(length, (*sizes)[i].total) << what;
      EXPECT_EQ(r.events.size(), (*sizes)[i].events) << what;
      EXPECT_LE(length, c.limit) << what;
      // The last record is exempt, as it simply holds what remains.
      if (i + 1 < records.size()) {
        // Only the next event's own bytes are added, because it would have joined a record whose
        // framing and count are already paid for. If the sum fitted the limit, the record was
        // closed too early.
        EXPECT_GT(length + sized(records[i + 1].events.front()), c.limit) << what << " record " << i;
      }
      joined.insert(joined.end(), r.events.begin(), r.events.end());
      at += length;
    }
    EXPECT_EQ(at, listed.size()) << what;
    EXPECT_EQ(testing::events_bytes(joined), testing::events_bytes(events)) << what;
    if (*count == 1) {
      // Unsplit: the record of the whole list.
      Bytes whole = bytes_of({7});
      ASSERT_TRUE(append_record(whole, RecordKind::MutationBatch, Lsn(10), 9, events));
      EXPECT_EQ(listed, log_buffer_of(whole)) << what;
    }
  }
  // The default limit is the longest record: a large list is one record.
  const auto events = mixed_events(9000, 4);
  LogBuffer buffer;
  EXPECT_EQ(append_batch_records(buffer, Lsn(1), 0, events).value(), 1u);
  EXPECT_EQ(batch_record_sizes(ListSource(events)).value().size(), 1u);
}

TEST(WalBatchSplit, AnEventNoRecordCanHoldFailsAndLeavesTheBufferAlone) {
  // An event whose record alone is over the limit fails, among events that
  // would otherwise be split; an event that cannot be sized at all answers
  // first, wherever it is.
  const std::size_t limit = 200;
  std::vector<MutationEvent> events;
  // Each event takes 70 bytes, so a record of one is 25 + 12 + 70 = 107, of two 177 and of three
  // 247. Under the limit of 200 the 30 events make 15 records of two.
  for (std::uint64_t i = 0; i < 30; ++i) events.push_back(node_named(i, std::string(10, 'a')));
  auto big = events;
  // A 200-character name makes the event 260 bytes and its record 297, over the limit even when
  // alone.
  big[12] = node_named(12, std::string(200, 'b'));
  const std::string too_long = "WAL record could not be encoded: record length " +
                               std::to_string(kRecordFraming + 12 + sized(big[12])) +
                               " exceeds maximum 200";
  auto deep_after = big;
  store::PropertyMap deep;
  deep.insert(store::intern("deep"), too_deep_value());
  // The unencodable event comes after the oversized one, yet its error must win. An event over the
  // limit therefore cannot end the sizing before the later events have been looked at.
  deep_after[20] = MutationEvent::CreateNode{20, {}, std::move(deep)};
  const std::string too_deep =
      "WAL record could not be encoded: property value nesting exceeds 1000 levels";
  for (const auto& [list, error] : {std::pair{big, too_long}, std::pair{deep_after, too_deep}}) {
    LogBuffer buffer = log_buffer_of(bytes_of({7, 7}));
    auto appended = append_batch_records(buffer, Lsn(2), 1, list, limit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().display(), error);
    EXPECT_EQ(buffer, log_buffer_of(bytes_of({7, 7})));
    auto sizes = batch_record_sizes(ListSource(list), limit);
    ASSERT_FALSE(sizes);
    EXPECT_EQ(sizes.error().display(), error);
  }
  // A source that changes between the passes fails the same way split as
  // whole, leaving the buffer alone.
  auto longer = events;
  longer.push_back(MutationEvent::Clear{});
  auto shorter = events;
  shorter.pop_back();
  auto changed = events;
  changed[5] = node_named(5, std::string(11, 'a'));
  // The extra Clear and the longer name each add one byte, and the record would still be within
  // 200 at 178. The failure must come from the comparison with the sizes, not from the limit.
  for (const auto& written : {longer, shorter, changed}) {
    ListSource source(std::vector<std::vector<MutationEvent>>{events, written});
    auto sizes = batch_record_sizes(source, limit);
    ASSERT_TRUE(sizes);
    // Makes sure the batch is really split. The changed event 5 belongs to the third record, so
    // the two records before it match their sizes and must still not remain in the buffer.
    ASSERT_GT(sizes->size(), 2u);
    LogBuffer buffer = log_buffer_of(bytes_of({7, 7}));
    auto appended = append_batch_records(buffer, Lsn(2), 1, source, *sizes);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().display(),
              "WAL record could not be encoded: record payload size disagrees with its sizing");
    EXPECT_EQ(buffer, log_buffer_of(bytes_of({7, 7})));
  }
  // Event 25 of the writing pass is in the thirteenth record, so the exception arrives with many
  // records before it, and none of them may be left behind.
  ListSource throwing(events, ListSource::Stop{1, 25, true});
  const auto sizes = batch_record_sizes(throwing, limit).value();
  LogBuffer buffer = log_buffer_of(bytes_of({7, 7}));
  EXPECT_THROW((void)append_batch_records(buffer, Lsn(2), 1, throwing, sizes), std::runtime_error);
  EXPECT_EQ(buffer, log_buffer_of(bytes_of({7, 7})));
}

}  // namespace
}  // namespace zelk::wal
