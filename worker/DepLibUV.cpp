#define QV_CLASS "DepLibUV"

#include "worker/DepLibUV.hpp"

#include "worker/Logger.hpp"
#include "worker/utils/FreeList.hpp"

namespace
{
	// Every handle of the worker is allocated with `new` of its libuv type, a
	// trivially destructible C struct, so its storage is released by address
	// alone whatever the type.
	void onCloseStray(uv_handle_t* handle)
	{
		::operator delete(handle);
	}

	void onWalk(uv_handle_t* handle, void* /*arg*/)
	{
		const bool closing = uv_is_closing(handle) != 0;

		LogErrorStd(
			"alive UV handle found (this shouldn't happen) [type:%s, active:%d, closing:%d, has_ref:%d]",
			uv_handle_type_name(uv_handle_get_type(handle)), uv_is_active(handle) != 0, closing,
			uv_has_ref(handle) != 0);

		if (!closing)
		{
			uv_close(handle, onCloseStray);
		}
	}
} // namespace

void DepLibUV::ClassInit()
{
	DepLibUV::loop = new uv_loop_t;
	Utils::FreeList::ClassInit();

	if (uv_loop_init(DepLibUV::loop) != 0)
	{
		Abort("libuv loop initialization failed");
	}
}

void DepLibUV::ClassDestroy()
{
	uv_stop(DepLibUV::loop);
	uv_walk(DepLibUV::loop, onWalk, nullptr);

	int err;

	// Closing handles keep the loop busy until their close callbacks have run.
	while ((err = uv_loop_close(DepLibUV::loop)) == UV_EBUSY)
	{
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
	}

	if (err != 0)
	{
		LogErrorStd("failed to close libuv loop: %s", uv_err_name(err));
	}

	delete DepLibUV::loop;
	DepLibUV::loop = nullptr;
	// What is freed from here on goes straight back to the general allocator.
	Utils::FreeList::ClassDestroy();
}

void DepLibUV::PrintVersion()
{
	LogDebugTag(info, "libuv version: \"%s\"", uv_version_string());
}

void DepLibUV::RunLoop()
{
	Assert(DepLibUV::loop != nullptr, "loop unset");

	const int ret = uv_run(DepLibUV::loop, UV_RUN_DEFAULT);

	Assert(ret == 0, "uv_run() returned %s", uv_err_name(ret));
}
