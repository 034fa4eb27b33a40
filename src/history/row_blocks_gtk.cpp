/*
 * Keeps a widget tree and two vectors in step: a block's index in blocks_ is also its row in the
 * grid, and rows_ lists the rows across all blocks. An insert finds its block from the parent of a
 * neighbouring row, or starts a new one, then updates the list box, the block's count and rows_
 * together. A removal undoes the same three and drops a block once it is empty.
 */
#include "history/row_blocks_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tolvin {

RowBlocks::RowBlocks(GtkWidget* grid) : grid_(grid) {}

void RowBlocks::insert(std::size_t at, GtkWidget* row) {
  GtkWidget* above = at > 0 ? rows_[at - 1] : nullptr;
  GtkWidget* below = at < rows_.size() ? rows_[at] : nullptr;
  // Beside a neighbour, in its block while that has room; inside a full block, in it all the
  // same; between two full blocks (or at an end), in a block of its own.
  std::size_t block = 0;
  int index = 0;
  if (above != nullptr && blocks_[block = blockOf(above)].rows < kBlockRows) {
    index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(above)) + 1;
  } else if (below != nullptr && blocks_[block = blockOf(below)].rows < kBlockRows) {
    index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(below));
  } else if (above != nullptr && below != nullptr && blockOf(above) == blockOf(below)) {
    // A block can outgrow kBlockRows here: with 25 rows and both neighbours inside, it goes to 26.
    block = blockOf(below);
    index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(below));
  } else {
    // After a full block 2 the new one becomes block 3 and the old block 3 moves to 4; without a
    // row above it is block 0.
    block = above != nullptr ? blockOf(above) + 1 : 0;
    startBlock(block);
  }
  gtk_list_box_insert(GTK_LIST_BOX(blocks_[block].list), row, index);
  ++blocks_[block].rows;
  rows_.insert(rows_.begin() + std::ptrdiff_t(at), row);
}

void RowBlocks::remove(std::size_t at) {
  GtkWidget* row = rows_[at];
  // Looked up before the row is destroyed, since blockOf needs its parent.
  const std::size_t block = blockOf(row);
  rows_.erase(rows_.begin() + std::ptrdiff_t(at));
  gtk_widget_destroy(row);
  if (--blocks_[block].rows == 0) {
    gtk_widget_destroy(blocks_[block].list);
    // Closes the gap in the grid, so that later blocks' grid rows still equal their indices once
    // blocks_ shrinks too.
    gtk_grid_remove_row(GTK_GRID(grid_), int(block));
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(block));
  }
}

std::size_t RowBlocks::blockOf(GtkWidget* row) const {
  GtkWidget* list = gtk_widget_get_parent(row);
  return std::size_t(
      std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.list == list; }) -
      blocks_.begin());
}

void RowBlocks::startBlock(std::size_t at) {
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  gtk_widget_set_hexpand(list, TRUE);
  // Moves the blocks from `at` down by one grid row, which frees the cell for the new list.
  gtk_grid_insert_row(GTK_GRID(grid_), int(at));
  gtk_grid_attach(GTK_GRID(grid_), list, 0, int(at), 1, 1);
  gtk_widget_show(list);
  blocks_.insert(blocks_.begin() + std::ptrdiff_t(at), {list, 0});
}

}  // namespace tolvin
