// Watches each signal through its own libuv handle, whose data field points back to this
// SignalHandle. The loop's callback forwards the signal to OnUvSignal under a guard, so no
// exception crosses libuv. Closing clears every data field first, so a signal that is still
// pending is dropped. Each handle is freed in its close callback, once libuv no longer uses it.
#define QV_CLASS "SignalHandle"

#include "worker/handles/SignalHandle.hpp"

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace
{
	void onSignal(uv_signal_t* handle, int signum)
	{
		auto* signalHandle = static_cast<SignalHandle*>(handle->data);

		// Null once InternalClose or a failed start has detached the handle.
		if (signalHandle)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onSignal", nullptr, [&] { signalHandle->OnUvSignal(signum); });
		}
	}

	void onCloseSignal(uv_handle_t* handle)
	{
		delete reinterpret_cast<uv_signal_t*>(handle);
	}
} // namespace

SignalHandle::SignalHandle(Listener* owner) : listener(owner) {}

SignalHandle::~SignalHandle()
{
	this->InternalClose();
}

void SignalHandle::AddSignal(int signum, const std::string& name)
{
	if (this->closed)
	{
		ThrowError("closed");
	}

	auto* uvHandle = new uv_signal_t;

	uvHandle->data = this;

	int err = uv_signal_init(DepLibUV::loop, uvHandle);

	if (err != 0)
	{
		// Init failed, so the loop does not hold the handle and a plain delete frees it.
		delete uvHandle;

		ThrowError("uv_signal_init() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	err = uv_signal_start(uvHandle, onSignal, signum);

	if (err != 0)
	{
		// Nothing will use it: close it now rather than leave it to the loop's
		// teardown.
		uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), onCloseSignal);

		ThrowError("uv_signal_start() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	this->uvHandles.push_back(uvHandle);
}

void SignalHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	for (auto* uvHandle : this->uvHandles)
	{
		uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), onCloseSignal);
	}
}
