// Object decoder: symbols are kept per source block as they arrive (a block's storage exists
// only once it has symbols); a block is solved once it holds K of them and retried with every
// further symbol until it solves. The object is assembled when the last block is solved.

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "quillmere/raptorq.hpp"
#include "raptorq/code_params.hpp"
#include "raptorq/solver.hpp"
#include "raptorq/sub_blocks.hpp"

namespace quillmere::raptorq {

namespace {

// Received symbols live in chunks that grow with what has arrived (never more than twice it,
// plus one small chunk), so nothing is copied to grow and nothing is reserved ahead.
constexpr std::size_t kFirstChunk = 64 * 1024, kLargestChunk = 8u << 20;

struct BlockState {
  std::size_t symbol_size = 0;
  std::vector<std::uint32_t> esis;        // in arrival order
  std::vector<const std::uint8_t*> rows;  // where each one is stored
  std::vector<SymbolStorage> chunks;
  std::uint8_t* free_at = nullptr;
  std::size_t free_symbols = 0;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t source_received = 0;
  bool solved = false;
  Bytes data;  // the block's bytes of the object, once solved

  explicit BlockState(std::size_t t) : symbol_size(t) {}
  const std::uint8_t* symbol(std::size_t i) const { return rows[i]; }
  void add(std::uint32_t esi, ByteView bytes) {
    if (free_symbols == 0) {
      const std::size_t held = rows.size() * symbol_size;
      const std::size_t want = std::clamp(held, kFirstChunk, kLargestChunk);
      free_symbols = std::max<std::size_t>(1, want / symbol_size);
      chunks.push_back(allocate_symbols(free_symbols * symbol_size, false));
      free_at = chunks.back().get();
    }
    std::memcpy(free_at, bytes.data(), symbol_size);
    rows.push_back(free_at);
    free_at += symbol_size;
    --free_symbols;
    esis.push_back(esi);
  }
  void release() {
    std::vector<SymbolStorage>().swap(chunks);
    std::vector<const std::uint8_t*>().swap(rows);
    std::vector<std::uint32_t>().swap(esis);
    free_symbols = 0;
  }
};

}  // namespace

struct Decoder::Impl {
  Oti oti;
  std::vector<BlockLayout> layouts;
  std::vector<std::unique_ptr<BlockState>> blocks;  // null until a block's first symbol
  std::uint32_t solved = 0;
  bool complete = false;
  Bytes result;

  bool try_solve(const BlockLayout& layout, BlockState& st);
  void assemble();
};

bool Decoder::Impl::try_solve(const BlockLayout& layout, BlockState& st) {
  const std::uint32_t k = layout.source_symbols;
  const std::size_t t = oti.symbol_size;
  // Where each source symbol was received, if it was.
  std::vector<std::int64_t> at(k, -1);
  for (std::size_t i = 0; i < st.esis.size(); ++i)
    if (st.esis[i] < k) at[st.esis[i]] = static_cast<std::int64_t>(i);

  SymbolBuffer intermediate;
  const CodeParams cp = CodeParams::for_source_symbols(k);
  if (st.source_received < k) {
    const std::vector<std::uint8_t> zero(t, 0);
    std::vector<std::uint32_t> isis;
    std::vector<const std::uint8_t*> rows;
    isis.reserve(cp.k_prime - k + st.esis.size());
    rows.reserve(isis.capacity());
    for (std::uint32_t i = k; i < cp.k_prime; ++i) {  // the padding symbols are known zeros
      isis.push_back(i);
      rows.push_back(zero.data());
    }
    isis.insert(isis.end(), st.esis.begin(), st.esis.end());  // repair ESIs are ISIs
    rows.insert(rows.end(), st.rows.begin(), st.rows.end());
    intermediate = SymbolBuffer(cp.l, t, SymbolBuffer::uninitialized);
    if (!solve(cp, isis, rows, intermediate)) return false;
  }

  // Every source symbol, received or rebuilt from the intermediate symbols.
  std::vector<const std::uint8_t*> source(k);
  std::uint32_t missing = 0;
  for (std::uint32_t i = 0; i < k; ++i) missing += at[i] < 0;
  SymbolBuffer rebuilt(missing, t, SymbolBuffer::uninitialized);
  for (std::uint32_t i = 0, next = 0; i < k; ++i) {
    if (at[i] >= 0) {
      source[i] = st.symbol(static_cast<std::size_t>(at[i]));
    } else {
      lt_encode(cp, intermediate, i, rebuilt.row(next));
      source[i] = rebuilt.row(next++);
    }
  }
  // A single block is the whole object: build it in place.
  Bytes& dst = oti.source_blocks == 1 ? result : st.data;
  dst.reserve(layout.length);
  append_block(oti, source, layout.length, dst);
  st.solved = true;
  st.release();
  ++solved;
  if (solved == oti.source_blocks) assemble();
  return true;
}

void Decoder::Impl::assemble() {
  if (blocks.size() > 1) {
    result.reserve(oti.transfer_length);
    for (auto& b : blocks) {
      result.insert(result.end(), b->data.begin(), b->data.end());
      Bytes().swap(b->data);
    }
  }
  complete = true;
}

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::create(ByteView oti_bytes) {
  auto oti = Oti::from_bytes(oti_bytes);
  if (!oti) return fail(oti.error());
  auto impl = std::make_unique<Impl>();
  impl->oti = *oti;
  impl->layouts = block_layouts(*oti);
  impl->blocks.resize(oti->source_blocks);
  return Decoder(std::move(impl));
}

Result<Decoder> Decoder::create(const Oti& oti) {
  const OtiBytes bytes = oti.to_bytes();
  return create(ByteView(bytes));
}

const Oti& Decoder::oti() const {
  return impl_->oti;
}

PushResult Decoder::push(ByteView packet) {
  Impl& d = *impl_;
  const std::size_t t = d.oti.symbol_size;
  auto split = split_packet(packet);
  if (!split || split->second.size() != t) return PushResult::refused;
  const auto [id, symbol] = *split;
  if (id.sbn >= d.oti.source_blocks || id.esi > kMaxEsi) return PushResult::refused;
  const BlockLayout& layout = d.layouts[id.sbn];
  // ESIs K..K'-1 would name padding symbols (repair ESIs start at K', see Encoder::packet).
  if (id.esi >= layout.source_symbols && id.esi < layout.extended_source_symbols)
    return PushResult::refused;
  try {
    auto& slot = d.blocks[id.sbn];
    if (!slot) slot = std::make_unique<BlockState>(t);
    BlockState& st = *slot;
    if (st.solved || !st.seen.insert(id.esi).second) return PushResult::duplicate;
    st.add(id.esi, symbol);
    if (id.esi < layout.source_symbols) ++st.source_received;
    if (st.esis.size() >= layout.source_symbols) d.try_solve(layout, st);
    return PushResult::added;
  } catch (const std::bad_alloc&) {
    return PushResult::refused;
  }
}

BlockStatus Decoder::block_status(std::uint8_t sbn) const {
  BlockStatus s;
  if (sbn >= impl_->oti.source_blocks) return s;
  const std::uint32_t k = impl_->layouts[sbn].source_symbols;
  const BlockState* st = impl_->blocks[sbn].get();
  if (!st) {
    s.needed = k;
    return s;
  }
  s.received = static_cast<std::uint32_t>(st->seen.size());
  s.solved = st->solved;
  s.needed = st->solved ? 0 : (s.received < k ? k - s.received : 1);
  return s;
}

std::uint8_t Decoder::solved_blocks() const {
  return static_cast<std::uint8_t>(impl_->solved);
}
bool Decoder::complete() const {
  return impl_->complete;
}

std::optional<ByteView> Decoder::data() const {
  if (!impl_->complete) return std::nullopt;
  return ByteView(impl_->result);
}

Bytes Decoder::take_data() {
  if (!impl_->complete) return {};
  return std::move(impl_->result);
}

}  // namespace quillmere::raptorq
