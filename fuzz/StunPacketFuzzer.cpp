// Parses arbitrary bytes as a STUN message. What parses is dumped, read through
// every accessor, authenticated (with a fragment taken from its own USERNAME,
// so the HMAC path runs), cloned, and answered as the ICE server answers it:
// the success and error responses built for a request must parse again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "rtc/transports/StunPacket.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using RTC::ICE::StunPacket;

	// Accessor results end here, so that the reads are not optimised away.
	volatile uint64_t stunSink;

	void mustParse(const StunPacket& packet)
	{
		std::vector<uint8_t> copy(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
		std::unique_ptr<StunPacket> reparsed(StunPacket::Parse(copy.data(), copy.size()));

		if (!reparsed)
		{
			std::abort();
		}
	}

	void readEverything(const StunPacket& packet)
	{
		std::string_view reasonPhrase;
		struct sockaddr_storage storage;

		stunSink = packet.GetUsername().size() + packet.GetPriority() + packet.GetIceControlling() +
							 packet.GetIceControlled() + packet.GetNomination() + packet.GetFingerprint() +
							 packet.GetErrorCode(reasonPhrase) + reasonPhrase.size() +
							 (packet.GetXorMappedAddress(&storage) ? 1u : 0u) + (packet.IsProtected() ? 1u : 0u);
		packet.Dump(0);
	}

	// Responses to other methods keep the method, whose high bits can make the
	// first byte too large for a STUN message: only Binding ones must parse.
	void respond(const StunPacket& request)
	{
		const bool binding = request.GetMethod() == StunPacket::Method::BINDING;
		struct sockaddr_storage remote
		{
		};

		remote.ss_family = AF_INET;

		std::unique_ptr<StunPacket> success(request.CreateSuccessResponse(
			RTC::ICE::StunResponseFactoryBuffer, RTC::ICE::StunFactoryBufferLength));

		success->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&remote));
		success->Protect("password");

		if (binding)
		{
			mustParse(*success);
		}

		std::unique_ptr<StunPacket> error(request.CreateErrorResponse(
			RTC::ICE::StunResponseFactoryBuffer, RTC::ICE::StunFactoryBufferLength, 401u,
			"wrong authentication in STUN Binding request"));

		error->Protect();

		if (binding)
		{
			mustParse(*error);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool initialized = []
	{
		Utils::Crypto::ClassInit();

		return true;
	}();

	stunSink = initialized ? 1u : 0u;
	stunSink = StunPacket::IsStun(data, size) ? 1u : 0u;

	std::vector<uint8_t> buffer(data, data + size);
	std::unique_ptr<StunPacket> packet(StunPacket::Parse(buffer.data(), buffer.size()));

	if (!packet)
	{
		return 0;
	}

	readEverything(*packet);

	// The local fragment is what comes before the colon of USERNAME.
	const std::string_view username = packet->GetUsername();
	const std::string fragment(username.substr(0, username.find(':')));
	const std::vector<uint8_t> before(buffer);

	stunSink = static_cast<uint64_t>(packet->CheckAuthentication(fragment, "password"));
	stunSink = static_cast<uint64_t>(packet->CheckAuthentication("password"));

	// Authentication rewrites the header only for its computation.
	if (buffer != before)
	{
		std::abort();
	}

	std::vector<uint8_t> cloneBuffer(packet->GetLength());
	std::unique_ptr<StunPacket> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	readEverything(*clone);
	mustParse(*clone);

	if (packet->GetClass() == StunPacket::Class::REQUEST)
	{
		respond(*packet);
	}

	return 0;
}
