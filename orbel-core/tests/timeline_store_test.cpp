// The channel store editors draw curves from: ids, sample and tangent
// layouts, holds, and evaluating a skeleton of timelines.

#include <cmath>

#include <gtest/gtest.h>

#include "orbel/core/timeline_store.h"

namespace orbel::core {
namespace {

using Json = nlohmann::ordered_json;

const char* kRamp = R"({"property":"translation.y","valueKind":"number","keyframes":[
  {"time":0,"value":0},{"time":1,"value":10}]})";

void expectNumbers(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(TimelineStore, UploadReleaseAndUnknownIds) {
  ChannelStore store;
  store.upload(1, kRamp);
  store.upload(2, kRamp);
  store.upload(2, kRamp);  // replaces
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.uploadedBytes(), 3 * std::string(kRamp).size());
  store.resetUploadedBytes();
  EXPECT_EQ(store.uploadedBytes(), 0u);
  EXPECT_EQ(store.release({2, 9}), 1u);
  EXPECT_EQ(store.size(), 1u);
  try {
    store.channelHolds(2);
    ADD_FAILURE();
  } catch (const ChannelUnknownError& e) {
    EXPECT_STREQ(e.what(), "channel 2 is not in the store");
    EXPECT_EQ(ChannelUnknownError::kind(), "channel.unknown");
  }
  // A channel that cannot be read is refused and the store keeps what it had.
  EXPECT_THROW(store.upload(1, "{not json"), TimelineError);
  EXPECT_THROW(store.upload(1, R"({"property":"x","valueKind":"vec3","keyframes":[{"time":0,"value":1}]})"),
               TimelineError);
  expectNumbers(store.sampleChannel(1, 0.5, 0.5, 1), {5.0});
}

TEST(TimelineStore, SampleLayouts) {
  ChannelStore store;
  store.upload(1, kRamp);
  expectNumbers(store.sampleChannel(1, 0, 1, 5), {0, 2.5, 5, 7.5, 10});
  expectNumbers(store.sampleChannel(1, -1, 2, 4), {0, 0, 10, 10});  // held outside the keys
  EXPECT_TRUE(store.sampleChannel(1, 0, 1, 0).empty());
  SampleOptions whole;
  whole.whole = WholeRange{0, 6};
  expectNumbers(store.sampleChannel(1, 0, 1, 5, whole), {0, 3, 5, 6, 6});  // 2.5 rounds away from zero; 7.5 and 10 kept at 6
  EXPECT_THROW(store.sampleChannel(1, 0, 1, kMaxChannelSamples + 1), TimelineError);
  EXPECT_THROW(store.sampleChannel(1, 0, NAN, 3), TimelineError);

  // Components interleaved per sample.
  expectNumbers(sampleChannel(R"({"property":"scale","valueKind":"vec3","keyframes":[
    {"time":0,"value":[0,1,2]},{"time":1,"value":[2,3,4]}]})",
                              0, 1, 3),
                {0, 1, 2, 1, 2, 3, 2, 3, 4});
  // Whole-number range passed as extra JSON.
  expectNumbers(sampleChannel(kRamp, 0.44, 0.46, 2, R"({"whole":[0,8]})"), {4, 5});
  EXPECT_THROW(sampleChannel(kRamp, 0, 1, 2, R"({"whole":[0]})"), TimelineError);

  // Channels without numbers: the index of the key that shows.
  expectNumbers(sampleChannel(R"({"property":"values/mode","valueKind":"enum","keyframes":[
    {"time":0,"value":"calm"},{"time":1,"value":"storm","interpolation":"step"},{"time":2,"value":"calm"}]})",
                              -1, 2, 7),
                {0, 0, 0, 1, 1, 1, 2});  // -1, -0.5, 0, 0.5 (switch at the middle), 1, 1.5 (step), 2
  expectNumbers(sampleChannel(R"({"property":"values/mode","valueKind":"enum","keyframes":[]})", 0, 1, 2), {-1, -1});
}

TEST(TimelineStore, TangentsAndHolds) {
  const char* ramp3 = R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline"},{"time":1,"value":10,"interpolation":"spline"},
    {"time":2,"value":20,"interpolation":"spline"}]})";
  // Per key: time, inDt, inDv, outDt, outDv. The middle slope is 10/s; the ends are flat.
  const double third = 1.0 / 3.0;
  expectNumbers(channelTangents(ramp3),
                {0, 0, 0, third, 0, 1, -third, -10 * third, third, 10 * third, 2, -third, 0, 0, 0});
  // Quaternion channels carry one fraction per side: 1/3 out, -1/3 in by default.
  expectNumbers(channelTangents(R"({"property":"rotation","valueKind":"quat","keyframes":[
    {"time":0,"value":[0,0,0,1]},{"time":3,"value":[0,0,0,1]}]})"),
                {0, 0, -third, 1, third, 3, -1, -third, 0, third});
  EXPECT_EQ(channelHolds(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":1},{"time":1,"value":1},{"time":2,"value":3}]})"),
            (std::vector<bool>{true, false}));
  EXPECT_THROW(channelHolds("[1"), TimelineError);
}

TEST(TimelineStore, ResolveAndClocksOfASkeleton) {
  ChannelStore store;
  store.upload(1, kRamp);
  store.upload(2, R"({"property":"rotation.y","valueKind":"number","keyframes":[{"time":0,"value":0},{"time":1,"value":2}]})");
  store.upload(3, R"({"property":"intensity","valueKind":"number","keyframes":[{"time":0,"value":1},{"time":2,"value":3}]})");
  const Json skeleton = Json::parse(R"({"timelines":[
    {"duration":1,"objects":[
      {"target":"/node/a","channels":[1,2]},
      {"target":"/cameras/c","rotation":[0.5,9,0.25],"rotationOrder":"yxz","channels":[2]}]},
    {"duration":2,"loopMode":"pingPong","objects":[{"target":"/lights/l","channels":[3]}]}]})");
  // Playing time 1.5: the first clip loops to 0.5, the second (ping-pong of 2 s) is at 1.5.
  const Json writes = store.resolve(skeleton, 1.5);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], Json::parse(R"({"pointer":"/node/a/translation/1","value":5.0})"));
  EXPECT_EQ(writes[1]["pointer"], "/node/a/rotation");
  // Qy(1) = (0, sin 0.5, 0, cos 0.5).
  EXPECT_NEAR(writes[1]["value"][1].get<double>(), 0.479425538604203, 1e-12);
  EXPECT_NEAR(writes[1]["value"][3].get<double>(), 0.8775825618903728, 1e-12);
  EXPECT_EQ(writes[2], Json::parse(R"({"pointer":"/cameras/c/rotation","value":[0.5,1.0,0.25]})"));
  EXPECT_EQ(writes[3], Json::parse(R"({"pointer":"/lights/l/intensity","value":2.5})"));
  EXPECT_EQ(store.clocks(skeleton, 1.5), Json::parse(R"([{"time":0.5,"progress":0.5},{"time":1.5,"progress":0.75}])"));

  EXPECT_THROW(store.resolve(Json::parse(R"({"timelines":[{"duration":1,"objects":[{"target":"/node/a","channels":[7]}]}]})"), 0),
               ChannelUnknownError);
  EXPECT_THROW(store.resolve(Json::parse(R"({"timelines":[{"duration":1,"loopMode":"spin"}]})"), 0), TimelineError);
  EXPECT_THROW(store.clocks(Json::parse("{}"), 0), TimelineError);
}

}  // namespace
}  // namespace orbel::core
