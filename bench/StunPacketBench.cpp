// The ICE server's work per Binding request, each beside its baseline:
// - parse + validate (FINGERPRINT checked) of a browser's check, against one
//   allocation + a memcpy of its bytes (parsing copies no bytes: the copy
//   stands for the packet object);
// - the whole answer (parse, MESSAGE-INTEGRITY check, success response with
//   XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY and FINGERPRINT), against the
//   cryptography it cannot avoid: two HMAC-SHA1 and two CRC-32 over the same
//   bytes.

#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Counters.hpp"
#include "rtc/transports/StunPacket.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using RTC::ICE::StunPacket;

	const std::string LocalFragment { "b4ffn0a8alojy3kzcmmg1fxbhkwb7q5c" };
	const std::string LocalPassword { "v9tfz0nm3d7bqkr5uw1x8yhcje6aop2s" };

	void initCrypto()
	{
		static const bool initialized = []
		{
			Utils::Crypto::ClassInit();

			return true;
		}();

		benchmark::DoNotOptimize(initialized);
	}

	// A check as a browser sends it: USERNAME of two 32-character fragments,
	// PRIORITY, ICE-CONTROLLING, USE-CANDIDATE, MESSAGE-INTEGRITY, FINGERPRINT.
	std::vector<uint8_t> browserCheck()
	{
		initCrypto();

		std::vector<uint8_t> buffer(512);
		std::unique_ptr<StunPacket> request(StunPacket::Factory(
			buffer.data(), buffer.size(), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

		request->AddUsername(LocalFragment + ":" + "qs3ml8ke2wz5j0vu7dnh1pyrx4ga6bcf");
		request->AddPriority(1853824767u);
		request->AddIceControlling(0x1d3a8c5e9f0b2746u);
		request->AddUseCandidate();
		request->Protect(LocalPassword);

		buffer.resize(request->GetLength());

		return buffer;
	}

	struct sockaddr_in remoteAddress()
	{
		struct sockaddr_in addr;

		std::memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_port = htons(54321);
		addr.sin_addr.s_addr = htonl(0xC0000201u);

		return addr;
	}

	void BaselineAllocateAndCopy(benchmark::State& state)
	{
		const std::vector<uint8_t> check = browserCheck();
		const size_t length = check.size();
		Bench::Counters counters;

		for (auto _ : state)
		{
			auto* copy = new uint8_t[length];

			std::memcpy(copy, check.data(), length);
			benchmark::DoNotOptimize(copy);
			benchmark::ClobberMemory();
			delete[] copy;
		}

		counters.ReportAllocations(state, state.iterations());
	}

	void StunParse(benchmark::State& state)
	{
		const std::vector<uint8_t> check = browserCheck();
		std::vector<uint8_t> receive(check.size());
		Bench::Counters counters;

		for (auto _ : state)
		{
			std::memcpy(receive.data(), check.data(), check.size());

			std::unique_ptr<StunPacket> packet(StunPacket::Parse(receive.data(), receive.size()));

			benchmark::DoNotOptimize(packet.get());
		}

		counters.ReportAllocations(state, state.iterations());
	}

	void BaselineCryptography(benchmark::State& state)
	{
		const std::vector<uint8_t> check = browserCheck();
		Bench::Counters counters;

		for (auto _ : state)
		{
			// Verify the request, then sign a response of about the same size.
			for (int i = 0; i < 2; ++i)
			{
				benchmark::DoNotOptimize(Utils::Crypto::GetCRC32(check.data(), check.size() - 8u));
				benchmark::DoNotOptimize(Utils::Crypto::GetHmacSha1(
					LocalPassword.data(), LocalPassword.size(), check.data(), check.size() - 32u));
			}
		}

		counters.ReportAllocations(state, state.iterations());
	}

	void StunAnswerBinding(benchmark::State& state)
	{
		const std::vector<uint8_t> check = browserCheck();
		const struct sockaddr_in remote = remoteAddress();
		std::vector<uint8_t> receive(check.size());
		Bench::Counters counters;

		for (auto _ : state)
		{
			std::memcpy(receive.data(), check.data(), check.size());

			std::unique_ptr<StunPacket> request(StunPacket::Parse(receive.data(), receive.size()));

			if (
				request->CheckAuthentication(LocalFragment, LocalPassword) !=
				StunPacket::Authentication::OK)
			{
				state.SkipWithError("authentication failed");

				break;
			}

			std::unique_ptr<StunPacket> response(request->CreateSuccessResponse(
				RTC::ICE::StunResponseFactoryBuffer, RTC::ICE::StunFactoryBufferLength));

			response->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&remote));
			response->Protect(LocalPassword);
			benchmark::DoNotOptimize(response->GetBuffer());
		}

		counters.ReportAllocations(state, state.iterations());
	}
} // namespace

BENCHMARK(BaselineAllocateAndCopy);
BENCHMARK(StunParse);
BENCHMARK(BaselineCryptography);
BENCHMARK(StunAnswerBinding);
