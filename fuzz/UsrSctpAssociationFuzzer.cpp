// Feeds an SCTP association over usrsctp what its socket callbacks can hand
// it, in any order: message parts (stream, SSN, PPID, end of record, bytes)
// and notifications of any type and length. No message longer than the
// maximum size may come out of the reassembly.
//
// Input: records, each a kind byte, then
// - even kind (a message part): stream id (2), SSN (2), PPID (4), flags (1,
//   bit 0 = end of record), length (1), that many bytes;
// - odd kind (a notification): length (1), that many bytes, whose length field
//   is set to that length as the library sets it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include <usrsctp.h>

#include "rtc/transports/SctpAssociation.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/Settings.hpp"

namespace
{
	constexpr size_t MaxMessageSize { 64u };

	class Listener : public RTC::SctpAssociation::Listener
	{
	public:
		void OnSctpAssociationConnecting(RTC::SctpAssociation* /*sctpAssociation*/) override {}
		void OnSctpAssociationConnected(RTC::SctpAssociation* /*sctpAssociation*/) override {}
		void OnSctpAssociationFailed(RTC::SctpAssociation* /*sctpAssociation*/) override {}
		void OnSctpAssociationClosed(RTC::SctpAssociation* /*sctpAssociation*/) override {}
		void OnSctpAssociationSendData(
			RTC::SctpAssociation* /*sctpAssociation*/, const uint8_t* /*data*/, size_t /*len*/) override
		{
		}
		void OnSctpAssociationMessageReceived(
			RTC::SctpAssociation* /*sctpAssociation*/, uint16_t /*streamId*/, const uint8_t* /*msg*/,
			size_t len, uint32_t /*ppid*/) override
		{
			if (len > MaxMessageSize)
			{
				std::abort();
			}
		}
		void OnSctpAssociationBufferedAmount(
			RTC::SctpAssociation* /*sctpAssociation*/, uint32_t /*bufferedAmount*/) override
		{
		}
	};

	// One association for the whole run, as a transport keeps its own: what an
	// input leaves in its reassembly meets the next input.
	RTC::SctpAssociation* association()
	{
		static Listener listener;
		static RTC::SctpAssociation* sctpAssociation = []
		{
			DepLibUV::ClassInit();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();

			return new RTC::SctpAssociation(&listener, 1024u, 1024u, MaxMessageSize, 262144u, true);
		}();

		return sctpAssociation;
	}

	uint16_t read16(const uint8_t* data)
	{
		return static_cast<uint16_t>((data[0] << 8) | data[1]);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Dropped parts are the common case; formatting their log lines is noise.
	Settings::configuration.logLevel = LogLevel::NONE;

	auto* sctpAssociation = association();
	size_t pos { 0u };

	while (pos < size)
	{
		const uint8_t kind = data[pos++];

		if (kind % 2u == 0u)
		{
			constexpr size_t Header { 10u };

			if (size - pos < Header)
			{
				break;
			}

			const uint8_t* header = data + pos;
			const size_t len = std::min<size_t>(header[9], size - pos - Header);
			const uint32_t ppid = (static_cast<uint32_t>(read16(header + 4)) << 16) | read16(header + 6);

			sctpAssociation->OnUsrSctpReceiveSctpData(
				read16(header), read16(header + 2), ppid, (header[8] & 1u) != 0u ? MSG_EOR : 0,
				data + pos + Header, len);

			pos += Header + len;

			continue;
		}

		if (size - pos < 1u)
		{
			break;
		}

		const size_t len = std::min<size_t>(data[pos], size - pos - 1u);
		// Aligned for the library's notification structures.
		alignas(8) uint8_t notification[256] {};

		std::memcpy(notification, data + pos + 1u, len);

		auto* header = reinterpret_cast<union sctp_notification*>(notification);

		header->sn_header.sn_length = static_cast<uint32_t>(len);

		sctpAssociation->OnUsrSctpReceiveSctpNotification(header, len);

		pos += 1u + len;
	}

	return 0;
}
