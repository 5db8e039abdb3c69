/*
 * Builds Huffman code lengths under a length limit and assigns canonical codes from them.
 * BuildCodeLengths reruns an unlimited Huffman build on ever flatter frequencies until no length
 * exceeds the limit; CanonicalCodes numbers the codes of each length in symbol order.
 */
#include "writer/huffman_builder.h"

#include <algorithm>
#include <array>
#include <queue>

namespace kez {

namespace {

// Plain Huffman lengths (unlimited) by repeatedly merging the two lightest nodes.
std::vector<uint8_t> HuffmanLengths(std::span<const uint32_t> frequencies) {
    // A leaf has left -1 and keeps its symbol index in right.
    struct Node {
        uint64_t weight;
        int32_t left;
        int32_t right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i] != 0) {
            nodes.push_back({frequencies[i], -1, int32_t(i)});
            heap.push({frequencies[i], int32_t(nodes.size() - 1)});
        }
    }
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    if (nodes.empty()) {
        return lengths;
    }
    // A lone used symbol gets length 1; a root-only tree would give it 0.
    if (nodes.size() == 1) {
        lengths[size_t(nodes[0].right)] = 1;
        return lengths;
    }
    // Heap items compare by weight and then by node index, so the tree and the lengths are
    // deterministic.
    while (heap.size() > 1) {
        Item a = heap.top();
        heap.pop();
        Item b = heap.top();
        heap.pop();
        nodes.push_back({a.first + b.first, a.second, b.second});
        heap.push({a.first + b.first, int32_t(nodes.size() - 1)});
    }
    // Depth of every leaf by walking down from the root.
    std::vector<std::pair<int32_t, uint32_t>> stack{{heap.top().second, 0}};
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        const Node& node = nodes[size_t(index)];
        if (node.left < 0) {
            lengths[size_t(node.right)] = uint8_t(std::min<uint32_t>(depth, 255));
        } else {
            stack.push_back({node.left, depth + 1});
            stack.push_back({node.right, depth + 1});
        }
    }
    return lengths;
}

}  // namespace

std::vector<uint8_t> BuildCodeLengths(std::span<const uint32_t> frequencies, uint32_t maxLength) {
    std::vector<uint32_t> scaled(frequencies.begin(), frequencies.end());
    for (;;) {
        std::vector<uint8_t> lengths = HuffmanLengths(scaled);
        if (*std::max_element(lengths.begin(), lengths.end()) <= maxLength) {
            return lengths;
        }
        // Flatten the distribution until the tree is shallow enough.
        for (uint32_t& f : scaled) {
            if (f != 0) {
                f = (f + 1) / 2;
            }
        }
    }
}

std::vector<uint32_t> CanonicalCodes(std::span<const uint8_t> lengths) {
    std::array<uint32_t, 33> count{};
    for (uint8_t length : lengths) {
        ++count[length];
    }
    // Symbols of length 0 get no code and must not shift the others.
    count[0] = 0;
    std::array<uint32_t, 33> next{};
    uint32_t code = 0;
    for (size_t length = 1; length < next.size(); ++length) {
        // Each length's first code is the previous length's first code plus its count, shifted
        // left. E.g. lengths 1, 2, 2 give 0, 10, 11.
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) {
            // Within a length, lower symbol indices get lower codes.
            codes[i] = next[lengths[i]]++;
        }
    }
    return codes;
}

}  // namespace kez
