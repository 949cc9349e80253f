#pragma once

// The names of the ESB protocol.
namespace kmr::esb {

/// The messages that a trader pushes.
inline constexpr char kParserMsg[] = "EsbParser";
inline constexpr char kQuitMsg[] = "ESBQuit";

/// The headers.
inline constexpr char kAction[] = "Action";
inline constexpr char kCmd[] = "Cmd";
inline constexpr char kCSeq[] = "CSeq";
inline constexpr char kDispatch[] = "Dispatch";
inline constexpr char kErrMsg[] = "ErrMsg";
inline constexpr char kErrNo[] = "ErrNo";
inline constexpr char kFrom[] = "From";
inline constexpr char kTo[] = "To";

}  // namespace kmr::esb
