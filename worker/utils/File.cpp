#define QV_CLASS "Utils::File"

#include "worker/utils/File.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "worker/Logger.hpp"

namespace Utils
{
	void File::CheckFile(const char* path)
	{
		struct stat fileStat;

		if (stat(path, &fileStat) != 0)
		{
			// Kept before the report: its write to the channel may change errno.
			const int err = errno;

			ThrowError("cannot read file '%s': %s", path, std::strerror(err));
		}

		if (!S_ISREG(fileStat.st_mode))
		{
			ThrowError("'%s' is not a regular file", path);
		}

		if (access(path, R_OK) != 0)
		{
			const int err = errno;

			ThrowError("cannot read file '%s': %s", path, std::strerror(err));
		}
	}
} // namespace Utils
