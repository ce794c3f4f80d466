/*
 * Declares the add outgoing streams request parameter. Its fields, layout and dump all come from
 * the shared add-streams template; only the name and parameter type are set here.
 */
#pragma once

#include "rtc/sctp/packet/parameters/AddStreamsRequestFields.hpp"

namespace RTC::SCTP
{
	// Add outgoing streams request (RFC 6525 section 4.5).
	class AddOutgoingStreamsRequestParameter final
			: public AddStreamsRequestFields<AddOutgoingStreamsRequestParameter>
	{
	public:
		static constexpr const char* Name { "AddOutgoingStreamsRequestParameter" };
		static constexpr ParameterType Type { ParameterType::ADD_OUTGOING_STREAMS_REQUEST };

	public:
		using AddStreamsRequestFields::AddStreamsRequestFields;
	};
} // namespace RTC::SCTP
