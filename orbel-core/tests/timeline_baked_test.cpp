// Baked clips read from archive blobs: the three glTF sampler kinds, morph
// weights, clips whose data is missing or damaged, and the editor queries.

#include <cmath>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "orbel/core/timeline_baked.h"

namespace orbel::core {
namespace {

using Json = nlohmann::ordered_json;
using Blob = std::vector<std::uint8_t>;

// Little-endian f32 bytes of the numbers.
Blob floats(std::initializer_list<float> values) {
  // Each float becomes four bytes, so three times give a 12-byte blob and nine values a 36-byte
  // blob.
  Blob out;
  for (float f : values) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    // The lowest byte is pushed first, so the bytes come out little-endian whatever the host byte
    // order is.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

struct Fixture {
  // The transparent comparator std::less<> lets find take the string_view from the lookup without
  // building a std::string.
  std::map<std::string, Blob, std::less<>> blobs;
  BlobLookup lookup() const {
    // The lambda captures this, so the lookup must not outlive the Fixture. An unknown uri yields
    // nullptr, which the compiler reports as a blob not in the archive.
    return [this](std::string_view uri) -> const Blob* {
      auto it = blobs.find(uri);
      return it == blobs.end() ? nullptr : &it->second;
    };
  }
  // A blob holding times then values; the channel record pointing into it.
  Json channel(const std::string& uid, const char* path, const char* interp, std::size_t count,
               std::initializer_list<float> times, std::initializer_list<float> values) {
    // The uri is built from uid and path, for example "assets/clips/a-translation.bin". A second
    // channel with the same uid and path overwrites the blob.
    const std::string uri = "assets/clips/" + uid + "-" + path + ".bin";
    Blob b = floats(times);
    // timeBytes splits the blob: input covers bytes 0 to timeBytes and output starts at timeBytes.
    // With two times and six values that is 8 + 24 = 32 bytes.
    const std::size_t timeBytes = b.size();
    Blob v = floats(values);
    b.insert(b.end(), v.begin(), v.end());
    blobs[uri] = b;
    // count is given separately from the lists so that a test can make it disagree with the data.
    return Json{{"target", uid},
                {"path", path},
                {"interpolation", interp},
                {"input", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", timeBytes}}},
                {"output", {{"uri", uri}, {"byteOffset", timeBytes}, {"byteLength", v.size()}}},
                {"count", count}};
  }
};

void expectNear(const Json& got, std::initializer_list<double> want, double tol = 1e-6) {
  // ASSERT returns from this void helper on a size mismatch, so the indexing below never runs past
  // got.
  ASSERT_EQ(got.size(), want.size()) << got.dump();
  std::size_t i = 0;
  for (double w : want) EXPECT_NEAR(got[i++].get<double>(), w, tol) << got.dump();
}

TEST(TimelineBaked, SamplerKinds) {
  Fixture f;
  // With h = sqrt(0.5), the second rotation key (0,0,h,h) is a unit quaternion for 90 degrees
  // about Z. Halfway between the keys is 45 degrees.
  const double h = std::sqrt(0.5);
  Json m{{"nodes", Json::parse(R"([{"uid":"a","kind":"mesh","name":"Arm"},{"uid":"b","kind":"mesh"}])")},
         {"bakedClips", Json::array({Json{{"id", "wave"}, {"duration", 2}, {"channels", Json::array({
             f.channel("a", "translation", "linear", 3, {0, 1, 2}, {0, 0, 0, 2, 4, 6, 2, 4, 6}),
             f.channel("a", "scale", "step", 2, {0, 1}, {1, 1, 1, 5, 5, 5}),
             f.channel("a", "rotation", "linear", 2, {0, 1}, {0, 0, 0, 1, 0, 0, float(h), float(h)}),
             // Cubic spline, per key in-tangent, value, out-tangent; gap 2.
             f.channel("b", "translation", "cubicSpline", 2, {0, 2},
                       {0, 0, 0, 0, 0, 0, 3, 0, 0, /* key 1 */ 0, 0, 0, 1, 0, 0, 0, 0, 0}),
             f.channel("b", "weights", "linear", 2, {0, 1}, {0, 1, 1, 0}),
         })}}})}};
  const BakedClips clips = compileBakedClips(m, f.lookup());
  ASSERT_EQ(clips.clips.size(), 1u);
  const BakedClip& clip = clips.clips[0];
  // The failure text is streamed so that a compile problem shows up in the test output.
  ASSERT_TRUE(clip.playable()) << clip.failure;
  PointerWrites out;
  // The weights channel expands into one write per weight, so five channels give six writes, in
  // channel order.
  clip.sample(0.5, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].first, "/node/a/translation");
  // Linear halfway between (0,0,0) at time 0 and (2,4,6) at time 1 gives (1,2,3).
  expectNear(out[0].second, {1, 2, 3});
  EXPECT_EQ(out[1].first, "/node/a/scale");
  expectNear(out[1].second, {1, 1, 1});  // step holds
  EXPECT_EQ(out[2].first, "/node/a/rotation");
  // A 45 degree turn about Z has z = sin(22.5deg) ≈ 0.3827 and w = cos(22.5deg) ≈ 0.9239.
  expectNear(out[2].second, {0, 0, 0.38268343236508984, 0.9238795325112867});  // 45deg about Z
  // Hermite at s = 0.5 / 2 = 0.25: h10 = s^3 - 2s^2 + s = 0.140625, h01 = -2s^3 + 3s^2 = 0.15625:
  // x = 0.140625 * 2 * 3 + 0.15625 * 1 = 1.0.
  EXPECT_EQ(out[3].first, "/node/b/translation");
  expectNear(out[3].second, {1.0, 0, 0});
  EXPECT_EQ(out[4].first, "/node/b/weights/0");
  // The weights go from (0,1) to (1,0), so both are 0.5 halfway. Only the first is checked by
  // value.
  EXPECT_NEAR(out[4].second.get<double>(), 0.5, 1e-7);
  EXPECT_EQ(out[5].first, "/node/b/weights/1");

  out.clear();
  clip.sample(5.0, out);  // past the end: the last keys
  expectNear(out[0].second, {2, 4, 6});
  expectNear(out[1].second, {5, 5, 5});
  // At the end, the cubic channel gives key 1's value (1,0,0); its tangents play no part.
  expectNear(out[3].second, {1, 0, 0});

  // Channels are counted as stored (five), not as written pointers (six).
  EXPECT_EQ(bakedClipChannelCount(clips, "wave"), 5u);
  // Channel 2 is a's rotation. The node index and name come from uid "a" being first in the
  // manifest's nodes.
  EXPECT_EQ(bakedClipChannelInfo(clips, m, "wave", 2),
            Json::parse(R"({"targetNodeIndex":0,"targetNodeName":"Arm","property":"rotation","valueKind":"quat","keyframeCount":2})"));
  // The window includes both ends but starts after 0, so it holds the keys at 1 and 2. Both keys
  // have the value (2,4,6).
  EXPECT_EQ(bakedKeyframesInWindow(clips, "wave", 0, 0.5, 2.0), Json::parse(R"([{"time":1.0,"value":[2.0,4.0,6.0]},{"time":2.0,"value":[2.0,4.0,6.0]}])"));
  // For the cubic channel, only each key's value is reported, not its in-tangent or out-tangent.
  EXPECT_EQ(bakedKeyframesInWindow(clips, "wave", 3, 1.0, 3.0), Json::parse(R"([{"time":2.0,"value":[1.0,0.0,0.0]}])"));
}

TEST(TimelineBaked, QueryRefusals) {
  Fixture f;
  Json m{{"bakedClips", Json::array({Json{{"id", "c"}, {"channels", Json::array({
             f.channel("a", "translation", "linear", 1, {0}, {1, 2, 3})})}}})}};
  // Clip "c" has a single channel, so channel index 1 or 4 is out of range.
  const BakedClips clips = compileBakedClips(m, f.lookup());
  struct Case { std::function<void()> call; const char* message; };
  const Case cases[] = {
      {[&] { bakedClipChannelCount(clips, "x"); }, "baked_clip_channel_count: unknown clip_id 'x'"},
      {[&] { bakedKeyframesInWindow(clips, "x", 0, 0, 1); }, "keyframes_in_window: unknown clip_id 'x'"},
      {[&] { bakedKeyframesInWindow(clips, "c", 1, 0, 1); }, "keyframes_in_window: animation index 1 out of range"},
      {[&] { bakedClipChannelInfo(clips, m, "c", 4); }, "baked_clip_channel_info: channel index 4 out of range"},
  };
  // Each call must throw TimelineError with exactly the message. If it returns normally, the
  // expected message is reported as a failure.
  for (const Case& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << k.message;
    } catch (const TimelineError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
  // A node that is not in the manifest has no index.
  EXPECT_TRUE(bakedClipChannelInfo(clips, m, "c", 0)["targetNodeIndex"].is_null());
}

TEST(TimelineBaked, MissingOrDamagedData) {
  Fixture f;
  // good has 8 bytes of times and 24 of values in a 32-byte blob; each case below damages one part
  // of it.
  Json good = f.channel("a", "translation", "linear", 2, {0, 1}, {0, 0, 0, 1, 1, 1});
  Json missing = good;
  missing["input"]["uri"] = "assets/clips/gone.bin";
  Json pastEnd = good;
  // The output starts at byte 8, and 8 + 400 runs past the 32-byte blob.
  pastEnd["output"]["byteLength"] = 400;
  Json tooFew = good;
  // Three keys need 3 * 4 = 12 bytes of times, but the input range holds 8.
  tooFew["count"] = 3;
  Json backwards = f.channel("c", "scale", "linear", 2, {1, 0}, {0, 0, 0, 1, 1, 1});
  // A rotation needs four numbers per key, so two keys need 8 numbers, but only 6 are given.
  Json rotationShort = f.channel("d", "rotation", "linear", 2, {0, 1}, {0, 0, 0, 1, 0, 0});
  struct Case { Json channel; const char* failure; };
  const Case cases[] = {
      {missing, "channel 0: input blob 'assets/clips/gone.bin' is not in the archive"},
      {pastEnd, "channel 0: output range 8+400 is past the end of 'assets/clips/a-translation.bin' (32 bytes)"},
      {tooFew, "channel 0: 3 keyframes need 12 bytes of times, the range has 8"},
      {backwards, "channel 0: key times are not ascending"},
      {rotationShort, "channel 0: 2 keyframes need 8 output numbers, the range has 6"},
  };
  for (const Case& k : cases) {
    // Each damaged channel is compiled alone, which is why every message says channel 0.
    Json m{{"bakedClips", Json::array({Json{{"id", "c"}, {"channels", Json::array({k.channel})}}})}};
    const BakedClips clips = compileBakedClips(m, f.lookup());
    ASSERT_EQ(clips.clips.size(), 1u);
    // Compiling does not throw: the clip is still listed, with the reason in failure.
    EXPECT_EQ(clips.clips[0].failure, k.failure);
    EXPECT_FALSE(clips.clips[0].playable());
    PointerWrites out;
    // Sampling an unplayable clip writes nothing.
    clips.clips[0].sample(0.5, out);
    EXPECT_TRUE(out.empty());
  }
  // The oldest files kept no channel list: the clip is marked lost.
  const BakedClips lost = compileBakedClips(Json::parse(R"({"bakedClips":[{"id":"old","channels":[]},{"id":"older"}]})"), f.lookup());
  ASSERT_EQ(lost.clips.size(), 2u);
  EXPECT_TRUE(lost.clips[0].lost);
  EXPECT_TRUE(lost.clips[1].lost);
  EXPECT_FALSE(lost.clips[1].playable());
}

}  // namespace
}  // namespace orbel::core
