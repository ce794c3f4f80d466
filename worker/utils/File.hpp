#pragma once

namespace Utils
{
	class File
	{
	public:
		// Returns when `path` is a regular file this process may read, else throws
		// QuorvelError.
		static void CheckFile(const char* path);
	};
} // namespace Utils
