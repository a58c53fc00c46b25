#pragma once

// Picking: what lies under a point of the view. The scene's triangle meshes
// are read once when a scene loads, each datablock into a bounding-volume
// hierarchy shared by every node that draws it; a pick casts the camera's ray
// and lists what it meets, nearest first.
//
//   PickScene scene = PickScene::build(manifest, blobOf, notices);
//   Ray ray = viewRay(camera, {width, height}, x, y);
//   std::vector<PickHit> hits = scene.hitsAlong(ray);   // nearest first

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/timeline.h"

namespace orbel::core {

// A column-major affine transform, as glTF writes matrices.
using Mat4d = std::array<double, 16>;
Mat4d composeTransform(const Vec3d& translation, const Quatd& rotation, const Vec3d& scale);
Mat4d multiply(const Mat4d& a, const Mat4d& b);
// nullopt for a transform that flattens space (a scale of 0).
std::optional<Mat4d> inverseTransform(const Mat4d& m);
Vec3d transformPoint(const Mat4d& m, const Vec3d& p);
Vec3d transformDirection(const Mat4d& m, const Vec3d& d);

struct Ray {
  Vec3d origin{0.0, 0.0, 0.0};
  Vec3d direction{0.0, 0.0, -1.0};  // unit length
};

// The camera rays start from: its world pose (looking along its −Z, up +Y)
// and its lens.
struct ViewCamera {
  Vec3d position{0.0, 0.0, 0.0};
  Quatd rotation{0.0, 0.0, 0.0, 1.0};
  double yfov = 0.8;            // radians, perspective
  bool orthographic = false;
  double ymag = 1.0;            // half the view's height in metres, orthographic
  Vec3d forward() const;        // the rotated −Z axis
};

struct ViewSize {
  double width = 0.0;   // points
  double height = 0.0;
};

// The ray through view point (x, y), points from the top-left corner.
Ray viewRay(const ViewCamera& camera, const ViewSize& view, double x, double y);

// One triangle mesh with its hierarchy. Positions are x, y, z floats;
// indices three per triangle.
class MeshBvh {
 public:
  MeshBvh() = default;
  MeshBvh(std::vector<float> positions, std::vector<std::uint32_t> triangles);

  struct Hit {
    double distance = 0.0;  // along the ray, in the ray direction's units
    std::size_t triangle = 0;
  };
  // The nearest triangle the ray meets at a distance in (0, maxDistance).
  // Both faces count.
  std::optional<Hit> nearest(const Vec3d& origin, const Vec3d& direction, double maxDistance) const;
  // The same answer by testing every triangle; the baseline for benchmarks.
  std::optional<Hit> nearestByTestingAll(const Vec3d& origin, const Vec3d& direction, double maxDistance) const;

  std::size_t triangleCount() const noexcept { return triangles_.size() / 3; }
  // The box around every triangle; nullopt for a mesh without any.
  std::optional<std::pair<Vec3d, Vec3d>> bounds() const;

 private:
  struct Node {
    float lo[3], hi[3];
    std::uint32_t first;  // leaf: first triangle slot; inner: index of the right child (the left is next)
    std::uint32_t count;  // triangles in a leaf; 0 for an inner node
  };
  std::uint32_t buildRange(std::uint32_t begin, std::uint32_t end, std::vector<float>& centroids);
  bool triangleHit(std::uint32_t t, const Vec3d& origin, const Vec3d& direction, double& best) const;

  std::vector<float> positions_;
  std::vector<std::uint32_t> triangles_;
  std::vector<std::uint32_t> order_;  // triangle numbers in leaf order
  std::vector<Node> nodes_;
};

// What a generated instance that was hit is: which clone or module, and its
// frame. Filled once generators place their instances in the pick scene.
struct InstanceHit {
  std::size_t index = 0;
  Mat4d frame{};
};

struct PickHit {
  std::size_t node = 0;      // index into the scene's nodes
  std::size_t primitive = 0; // part of the datablock that was hit
  std::size_t triangle = 0;  // triangle within that part
  double distance = 0.0;     // along the ray, metres
  std::optional<InstanceHit> instance;
};

// The nodes of a scene as picking sees them, and the meshes they draw.
class PickScene {
 public:
  // `blob` gives an archive entry's bytes by the `uri` a BufferRef names
  // (null when the archive lacks it). Datablocks whose geometry cannot be
  // read are left out of picking, each with a notice.
  using BlobLookup = std::function<const std::vector<std::uint8_t>*(std::string_view uri)>;
  static PickScene build(const nlohmann::ordered_json& manifest, const BlobLookup& blob,
                         std::vector<std::string>& notices);

  struct SceneNode {
    std::string uid;
    std::string path;                     // "/node/<uid>"
    std::optional<std::size_t> parent;
    Mat4d world{};
    bool visible = true;                  // itself and every ancestor
  };
  const std::vector<SceneNode>& nodes() const noexcept { return nodes_; }

  // A node's own placement and visibility, as the manifest or the running
  // scene sets them.
  struct NodePose {
    Vec3d translation{0.0, 0.0, 0.0};
    Quatd rotation{0.0, 0.0, 0.0, 1.0};
    Vec3d scale{1.0, 1.0, 1.0};
    bool visible = true;
  };
  // The poses the manifest's nodes rest in, in node order.
  static std::vector<NodePose> restPosesOf(const nlohmann::ordered_json& manifest);
  const std::vector<NodePose>& restPoses() const noexcept { return rest_; }
  // New rest poses after a value edit of the nodes (the tree is unchanged).
  void setRestPoses(std::vector<NodePose> poses);
  // Places every node by `poses` (one per node): world transforms,
  // visibility and the tree of object boxes follow.
  void pose(const std::vector<NodePose>& poses);
  std::optional<std::size_t> nodeByPath(std::string_view path) const;

  // Everything visible the ray meets, nearest first (ties keep node order).
  std::vector<PickHit> hitsAlong(const Ray& ray) const;
  // Only the nearest hit.
  std::optional<PickHit> nearestAlong(const Ray& ray) const;
  // The same nearest hit by testing every triangle of every mesh.
  std::optional<PickHit> nearestByTestingAll(const Ray& ray) const;

  // Meshes the runtime builds or bends while the scene plays (a keyed
  // recipe, a bend, an extrusion) replace what a node is hit by: `parts` in
  // the node's own space, shared by every node showing the same mesh. A node
  // that drew nothing starts drawing; null gives the node back the mesh it
  // loaded with.
  using Parts = std::shared_ptr<const std::vector<MeshBvh>>;
  void setNodeParts(const std::vector<std::pair<std::size_t, Parts>>& changes);

  std::size_t triangleCount() const noexcept;
  // The world box around everything that can be hit; nullopt when nothing can.
  std::optional<std::pair<Vec3d, Vec3d>> worldBounds() const;

 private:
  // One drawn object: a node with the mesh it shows. Generated instances
  // (clones, L-system modules) join this list with `instance` set.
  struct Drawn {
    std::size_t node = 0;
    std::size_t mesh = 0;  // first of the datablock's parts in meshes_
    std::size_t parts = 0;
    std::size_t loadedParts = 0;  // how many of meshes_ the node loaded with
    Parts own;             // set: the node is hit by these parts instead
    Mat4d toLocal{};       // world to the mesh's own space
    bool flat = false;     // scaled to nothing: no surface to hit
    std::optional<InstanceHit> instance;
  };
  // `everyObject` tests every drawn object instead of walking the tree of
  // their boxes (the baseline of the benchmarks).
  template <class Nearest>
  void collect(const Ray& ray, Nearest&& nearest, bool onlyNearest, bool everyObject,
               std::vector<PickHit>& out) const;
  void buildObjectTree();
  const MeshBvh& partOf(const Drawn& d, std::size_t p) const { return d.own ? (*d.own)[p] : meshes_[d.mesh + p]; }

  std::vector<SceneNode> nodes_;
  std::vector<std::size_t> order_;  // parents before children
  std::vector<NodePose> rest_;
  std::vector<MeshBvh> meshes_;
  std::vector<Drawn> drawn_;
  // A hierarchy over the world boxes of the visible drawn objects, so a scene
  // of many small objects is not searched object by object.
  struct ObjectNode {
    double lo[3], hi[3];
    std::uint32_t first;  // leaf: first slot in objectOrder_; inner: the right child
    std::uint32_t count;  // objects in a leaf; 0 for an inner node
  };
  std::vector<ObjectNode> objectTree_;
  std::vector<std::uint32_t> objectOrder_;
};

}  // namespace orbel::core
