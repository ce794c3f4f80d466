// Runs a fuzz target's entry point once for every file of the corpus folders
// (or single files) given on the command line, so that seed corpora and inputs
// that once crashed run as ordinary tests under the sanitizers.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
	void runFile(const std::filesystem::path& path)
	{
		std::ifstream file(path, std::ios::binary);
		const std::vector<uint8_t> bytes(
			(std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

		LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
	}
} // namespace

int main(int argc, char* argv[])
{
	size_t count { 0 };

	for (int i = 1; i < argc; ++i)
	{
		const std::filesystem::path arg(argv[i]);

		if (std::filesystem::is_directory(arg))
		{
			for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
			{
				if (entry.is_regular_file())
				{
					runFile(entry.path());
					++count;
				}
			}
		}
		else
		{
			runFile(arg);
			++count;
		}
	}

	std::printf("replayed %zu inputs\n", count);

	return count == 0 ? 1 : 0;
}
