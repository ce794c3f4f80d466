#define QV_CLASS "DepOpenSSL"

#include "worker/DepOpenSSL.hpp"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "worker/Logger.hpp"

namespace
{
	std::once_flag GlobalInitOnce;
} // namespace

void DepOpenSSL::ClassInit()
{
	std::call_once(
		GlobalInitOnce,
		[]
		{
			LogDebugTag(info, "openssl version: \"%s\"", OpenSSL_version(OPENSSL_VERSION));
			LogDebugTag(info, "openssl CPU info: \"%s\"", OpenSSL_version(OPENSSL_CPU_INFO));

			// Seeds the generator now rather than on the first DTLS handshake. A
			// failure is not fatal: OpenSSL seeds itself again when it needs to.
			RAND_poll();
		});
}
