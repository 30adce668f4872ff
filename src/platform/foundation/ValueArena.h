#pragma once
// Containers made in bulk: a parse builds thousands of small dictionaries and arrays at once, and each
// container's shared handle (its reference count and the container itself) and the storage of its
// items would otherwise be allocations of their own, made one by one and freed one by one. Within a
// scope, both come from a few large blocks instead (item storage only up to a size: a long list takes
// the heap), and the blocks are given back together when the last handle or item storage made from
// them goes, on whatever thread that happens (blocks are kept, up to a bound, for the next scope).
// Each item storage records where it came from, so a container that grows, shrinks or is copied
// later behaves as any other: its new storage comes from the heap, or from a scope open at the time.
//
// The price: the blocks stay while anything made in the scope lives (a kept sub-dictionary of a large
// reply keeps the handles and item storage of the whole reply, though not its strings).

namespace ValueArena {

struct Blocks;

// While a scope lives, the dictionaries and arrays made on its thread (Value::dictionaryWithItems,
// Value::dictionary, Value(ArrayItems), Value::array) take their handles from the scope's blocks, and
// any item storage allocated on its thread (Value::ArrayItems, Value::DictionaryItems) its storage.
// A scope covers only its own thread; an inner scope covers its thread until it ends.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The blocks, made when the first handle is.
    Blocks* blocks() { return blocks_ != nullptr ? blocks_ : makeBlocks(); }

private:
    Blocks* makeBlocks();

    Blocks* blocks_ = nullptr;
    Scope* outer_;
};

}  // namespace ValueArena
