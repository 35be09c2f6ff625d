// Prints the size of a file as the file layer reads it.
#include <cstdio>

#include "filelayer/vfs_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sdf::VfsFile file;
  if (!file.Open(argv[1], sdf::VfsRead)) return 1;
  std::printf("%u\n", static_cast<unsigned>(file.size()));
  return 0;
}
