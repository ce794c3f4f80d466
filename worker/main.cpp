#define QV_CLASS "quorvel-worker"

#include <cstdlib>

#include "worker/Logger.hpp"
#include "worker/Settings.hpp"

namespace
{
	constexpr int SettingsErrorExitStatus { 42 };
	constexpr int NoVersionExitStatus { 41 };
} // namespace

int main(int argc, char* argv[])
{
	if (!std::getenv("QUORVEL_VERSION"))
	{
		LogErrorStd("you don't seem to be my real father!");

		return NoVersionExitStatus;
	}

	try
	{
		Settings::SetConfiguration(argc, argv);
	}
	catch (const QuorvelError& error)
	{
		LogErrorStd("settings error: %s", error.what());

		return SettingsErrorExitStatus;
	}

	Settings::PrintConfiguration();

	return EXIT_SUCCESS;
}
