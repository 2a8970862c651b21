// Replays fuzz inputs without libFuzzer: every file named, and every file
// in every directory named (sorted, dot files skipped), goes once through
// the target's LLVMFuzzerTestOneInput. A broken invariant aborts; a run
// that finds no input at all fails too, so a wrong path can't pass.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  bytes.clear();
  int c;
  while ((c = std::fgetc(file)) != EOF)
    bytes.push_back(static_cast<std::uint8_t>(c));
  const bool read_ok = std::ferror(file) == 0;
  return std::fclose(file) == 0 && read_ok;
}

bool list_inputs(const std::string& path, std::vector<std::string>& inputs) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    std::perror(path.c_str());
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    inputs.push_back(path);
    return true;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    inputs.push_back(path + "/" + name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!list_inputs(argv[i], inputs))
      return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  for (const std::string& input : inputs) {
    std::fprintf(stderr, "replay: %s\n", input.c_str());
    if (!read_whole_file(input, bytes)) {
      std::perror(input.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
