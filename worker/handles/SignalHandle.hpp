#pragma once

#include <string>
#include <vector>

#include <uv.h>

// Watches process signals on this thread's loop and tells the listener, on the
// loop thread, which one arrived. Deleting it stops every watcher.
class SignalHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		virtual void OnSignal(SignalHandle* signalsHandle, int signum) = 0;
	};

public:
	explicit SignalHandle(Listener* owner);
	SignalHandle(const SignalHandle&) = delete;
	SignalHandle& operator=(const SignalHandle&) = delete;
	~SignalHandle();

public:
	// `name` only labels error texts.
	void AddSignal(int signum, const std::string& name);

	// Called by the loop.
	void OnUvSignal(int signum) { this->listener->OnSignal(this, signum); }

private:
	void InternalClose();

private:
	Listener* listener { nullptr };
	std::vector<uv_signal_t*> uvHandles;
	bool closed { false };
};
