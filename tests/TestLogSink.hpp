#pragma once

#include <string>
#include <vector>

#include "worker/LogSink.hpp"
#include "worker/Logger.hpp"

// Captures this thread's log lines while in scope.
class TestLogSink : public LogSink
{
public:
	TestLogSink() : previous(Logger::channel) { Logger::ClassInit(this); }
	~TestLogSink() override { Logger::ClassInit(this->previous); }

	void SendLog(char* message, uint32_t /*messageLen*/) override
	{
		this->lines.emplace_back(message);
	}

public:
	std::vector<std::string> lines;

private:
	LogSink* previous;
};

// Restores the thread's settings record when it goes out of scope.
class SettingsGuard
{
public:
	SettingsGuard() : saved(Settings::configuration) {}
	~SettingsGuard() { Settings::configuration = this->saved; }

private:
	Settings::Configuration saved;
};

// This thread's log lines at `level` with one tag on, settings restored
// afterwards:
//
//   CapturedLog log(LogLevel::WARN, &Settings::LogTags::srtp);
//   ...
//   EXPECT_EQ(log.sink.lines, ...);
struct CapturedLog
{
	CapturedLog(LogLevel level, bool Settings::LogTags::*tag)
	{
		Settings::configuration.logLevel = level;
		Settings::configuration.logTags.*tag = true;
	}

	SettingsGuard settings;
	TestLogSink sink;
};
