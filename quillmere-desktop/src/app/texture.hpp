/*
 * Holds one texture id with its name and size as a move-only owner. The release callback runs at
 * most once for a nonzero id: on destruction, or when a move assignment replaces the held texture.
 * A moved-from object keeps id 0, so it releases nothing.
 */
#pragma once
// A named GPU texture owned by the application state. The renderer supplies the release step,
// so the state itself never touches the graphics API.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace quillmere::desktop {

class Texture {
 public:
  Texture(std::string name, std::uint32_t id, int width, int height,
          std::function<void(std::uint32_t)> release)
      : name_(std::move(name)),
        id_(id),
        width_(width),
        height_(height),
        release_(std::move(release)) {}
  Texture(Texture&& o) noexcept
      : name_(std::move(o.name_)),
        id_(std::exchange(o.id_, 0)),
        width_(o.width_),
        height_(o.height_),
        release_(std::move(o.release_)) {}
  Texture& operator=(Texture&& o) noexcept {
    if (this != &o) {
      // This object's own texture is released first, so assigning over a live texture does not
      // leak it.
      reset();
      name_ = std::move(o.name_);
      id_ = std::exchange(o.id_, 0);
      width_ = o.width_;
      height_ = o.height_;
      release_ = std::move(o.release_);
    }
    return *this;
  }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() { reset(); }

  const std::string& name() const { return name_; }
  std::uint32_t id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void reset() {
    // Id 0 means nothing is held. A missing callback skips the release but still forgets the id.
    if (id_ != 0 && release_) release_(id_);
    id_ = 0;
  }
  std::string name_;
  std::uint32_t id_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::function<void(std::uint32_t)> release_;
};

}  // namespace quillmere::desktop
