#pragma once

#include <cstddef>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tolvin {

// A long list of GtkListBoxRows, top to bottom, kept in blocks of a few dozen, each a
// GtkListBox of its own, one above the other in a grid. A row put above others restyles and
// lays out every row below it in its GtkListBox, which for a thousand rows keeps the window
// from answering for about 0.1 s; in blocks, only its own block's rows are touched, and the
// blocks below (each with a window of its own) move as a whole. The grid places a new block
// by its row number, never before its siblings, which in a box would restyle them all again.
// Main thread only.
class RowBlocks {
 public:
  // Rows a block takes before a new one is started beside it.
  static constexpr std::size_t kBlockRows = 25;

  // Puts the blocks into `grid`, a GtkGrid that holds nothing else.
  explicit RowBlocks(GtkWidget* grid);
  RowBlocks(const RowBlocks&) = delete;
  RowBlocks& operator=(const RowBlocks&) = delete;

  std::size_t size() const { return rows_.size(); }
  GtkWidget* row(std::size_t at) const { return rows_[at]; }
  // Puts `row` (a new GtkListBoxRow, shown) at `at`, moving the rows from there down.
  void insert(std::size_t at, GtkWidget* row);
  // Destroys the row at `at`.
  void remove(std::size_t at);
  // For tests: the blocks' number.
  std::size_t blocks() const { return blocks_.size(); }

 private:
  struct Block {
    GtkWidget* list;
    std::size_t rows;
  };
  std::size_t blockOf(GtkWidget* row) const;
  void startBlock(std::size_t at);

  GtkWidget* const grid_;
  std::vector<Block> blocks_;     // top to bottom
  std::vector<GtkWidget*> rows_;  // top to bottom, over all blocks
};

}  // namespace tolvin
