#pragma once

// The worker side of an end-to-end relay over plain transports, shared by
// the tests and the programs in bench/ that push real traffic through a
// worker process: router "r1"; a comedia plain transport "in" with producer
// "p1" (Opus, SSRC RelaySenderSsrc); per receiver a plain transport "out<i>"
// connected to the receiver's port, with simple consumer "c<i>" of "p1".
//
//   PlainTest::RelayOptions options;
//   auto relay = PlainTest::SetUpRelay(worker, { receiver.Port() }, options);
//   ASSERT_TRUE(relay.error.empty()) << relay.error;
//   sender.SendTo(relay.inPort, PlainTest::RtpPacket(100u, seq, ts, PlainTest::RelaySenderSsrc));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "worker/utils/String.hpp"

namespace PlainTest
{
	constexpr uint32_t RelaySenderSsrc { 22220000u };
	constexpr uint32_t RelayMappedSsrc { 33330000u };
	constexpr uint32_t RelayConsumerSsrcBase { 44440000u };

	struct RelayOptions
	{
		// SRTP in and out with this suite and key (key and salt, raw bytes).
		std::optional<FBS::SrtpParameters::SrtpCryptoSuite> srtpSuite;
		std::string srtpKey;
	};

	struct Relay
	{
		// The port the sender sends to.
		uint16_t inPort { 0u };
		// Empty when every request was accepted; otherwise what failed.
		std::string error;
	};

	namespace RelayDetail
	{
		// Empty when accepted; otherwise the request and the worker's reason.
		inline std::string
		Check(const std::shared_ptr<ReceivedMessage>& response, const std::string& what)
		{
			if (!response)
			{
				return what + ": no answer";
			}

			return response->Accepted() ? "" : what + ": " + response->Reason();
		}

		inline ConnectOptions WithSrtp(ConnectOptions connect, const RelayOptions& options)
		{
			if (options.srtpSuite)
			{
				connect.cryptoSuite = options.srtpSuite;
				connect.keyBase64 = Utils::String::Base64Encode(options.srtpKey);
			}

			return connect;
		}

		inline PlainOptions Transport(bool comedia, const RelayOptions& options)
		{
			PlainOptions plain;

			plain.comedia = comedia;
			plain.enableSrtp = options.srtpSuite.has_value();
			plain.srtpCryptoSuite = options.srtpSuite;

			return plain;
		}

		// Plain transport "out<i>" connected to the port, with consumer "c<i>" of
		// "p1". (The ids are appended to, not added to a literal: GCC 12 warns
		// falsely about the latter at -O3.)
		inline std::string
		AddConsumer(WorkerDriver& worker, size_t i, uint16_t port, const RelayOptions& options)
		{
			const std::string index = std::to_string(i);
			const std::string transportId = std::string("out").append(index);
			const std::string consumerId = std::string("c").append(index);
			std::string error = Check(
				worker.Request(
					Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1",
					CreatePlainTransport(transportId, Transport(false, options))),
				transportId);

			if (!error.empty())
			{
				return error;
			}

			error = Check(
				worker.Request(
					Method::PLAINTRANSPORT_CONNECT, transportId,
					Connect(WithSrtp(ConnectOptions("127.0.0.1", port), options))),
				transportId);

			if (!error.empty())
			{
				return error;
			}

			return Check(
				worker.Request(
					Method::TRANSPORT_CONSUME, transportId,
					Consume(
						consumerId, "p1", Opus(RelayConsumerSsrcBase + static_cast<uint32_t>(i)),
						RelayMappedSsrc)),
				consumerId);
		}
	} // namespace RelayDetail

	inline Relay SetUpRelay(
		WorkerDriver& worker, const std::vector<uint16_t>& receiverPorts, const RelayOptions& options)
	{
		using RelayDetail::Check;

		Relay relay;

		relay.error =
			Check(worker.Request(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1")), "router");

		if (!relay.error.empty())
		{
			return relay;
		}

		auto created = worker.Request(
			Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1",
			CreatePlainTransport("in", RelayDetail::Transport(true, options)));

		relay.error = Check(created, "transport in");

		if (!relay.error.empty())
		{
			return relay;
		}

		relay.inPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
		relay.error = Check(
			worker.Request(
				Method::PLAINTRANSPORT_CONNECT, "in",
				Connect(RelayDetail::WithSrtp(ConnectOptions(), options))),
			"connect in");

		if (!relay.error.empty())
		{
			return relay;
		}

		relay.error = Check(
			worker.Request(
				Method::TRANSPORT_PRODUCE, "in", Produce("p1", Opus(RelaySenderSsrc), RelayMappedSsrc)),
			"produce");

		for (size_t i { 0u }; i < receiverPorts.size() && relay.error.empty(); ++i)
		{
			relay.error = RelayDetail::AddConsumer(worker, i, receiverPorts[i], options);
		}

		return relay;
	}
} // namespace PlainTest
