// Object decoder: symbols are kept per source block as they arrive (a block's storage exists
// only once it has symbols); a block is solved once it holds K of them and retried with every
// further symbol until it solves. The object is assembled when the last block is solved.

#include <cstring>
#include <new>
#include <unordered_set>

#include "quillmere/raptorq.hpp"
#include "raptorq/code_params.hpp"
#include "raptorq/solver.hpp"
#include "raptorq/sub_blocks.hpp"

namespace quillmere::raptorq {

namespace {

struct BlockState {
  std::vector<std::uint32_t> esis;  // in arrival order
  Bytes symbols;                    // esis.size() symbols of T bytes
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t source_received = 0;
  bool solved = false;
  Bytes data;  // the block's bytes of the object, once solved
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
  void finish_block(const BlockLayout& layout, BlockState& st, const SymbolBuffer& source);
  void assemble();
};

void Decoder::Impl::finish_block(const BlockLayout& layout, BlockState& st,
                                 const SymbolBuffer& source) {
  st.data.resize(layout.length);
  symbols_to_block(oti, layout.source_symbols, source, st.data.data(), layout.length);
  st.solved = true;
  Bytes().swap(st.symbols);
  std::vector<std::uint32_t>().swap(st.esis);
  ++solved;
  if (solved == oti.source_blocks) assemble();
}

bool Decoder::Impl::try_solve(const BlockLayout& layout, BlockState& st) {
  const std::uint32_t k = layout.source_symbols;
  const std::size_t t = oti.symbol_size;
  SymbolBuffer source(k, t);
  if (st.source_received == k) {  // nothing lost: no decoding needed
    for (std::size_t i = 0; i < st.esis.size(); ++i)
      if (st.esis[i] < k) std::memcpy(source.row(st.esis[i]), &st.symbols[i * t], t);
    finish_block(layout, st, source);
    return true;
  }
  const CodeParams cp = CodeParams::for_source_symbols(k);
  const std::size_t lead = cp.s + cp.h;
  const std::uint32_t padding = cp.k_prime - k;
  std::vector<std::uint32_t> isis;
  isis.reserve(padding + st.esis.size());
  for (std::uint32_t i = k; i < cp.k_prime; ++i) isis.push_back(i);  // zero padding symbols
  isis.insert(isis.end(), st.esis.begin(), st.esis.end());           // repair ESIs are ISIs
  SymbolBuffer work(lead + isis.size(), t);
  std::memcpy(work.row(lead + padding), st.symbols.data(), st.symbols.size());
  SymbolBuffer intermediate(cp.l, t);
  if (!solve(cp, isis, work, intermediate)) return false;
  std::vector<std::uint8_t> have(k, 0);
  for (std::size_t i = 0; i < st.esis.size(); ++i)
    if (st.esis[i] < k) {
      std::memcpy(source.row(st.esis[i]), &st.symbols[i * t], t);
      have[st.esis[i]] = 1;
    }
  for (std::uint32_t i = 0; i < k; ++i)
    if (!have[i]) lt_encode(cp, intermediate, i, source.row(i));
  finish_block(layout, st, source);
  return true;
}

void Decoder::Impl::assemble() {
  result.reserve(oti.transfer_length);
  for (auto& b : blocks) {
    result.insert(result.end(), b->data.begin(), b->data.end());
    Bytes().swap(b->data);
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
    if (!slot) slot = std::make_unique<BlockState>();
    BlockState& st = *slot;
    if (st.solved || !st.seen.insert(id.esi).second) return PushResult::duplicate;
    st.esis.push_back(id.esi);
    st.symbols.insert(st.symbols.end(), symbol.begin(), symbol.end());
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
