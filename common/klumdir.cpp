// The user-mode module directory: its role-key table and the reader by data-file path.
#include "klumdir.h"

#include "klres.h"
#include "klstr.h"

namespace {

struct RoleKey {
  WORD role;
  LPCSTR key;
};
constexpr RoleKey kUserRoles[] = {
    {1, "SplResourceModule"}, {2, "UserIFModule"},    {6, "CompressModule"},   {7, "OutputModule"},
    {10, "OutputModule95"},   {11, "KjlGenModule"},   {12, "PtnGenModule"},    {13, "NameDBModuleP"},
    {14, "NameDBModuleI"},    {15, "MonoModule"},     {16, "DrvPageModule"},   {17, "PrnPageModule"},
    {19, "CMTableData"},      {20, "ColorTransModule"}, {24, "Form3Module"},   {25, "HelpFile"},
    {26, "HelpFileS"},        {27, "IMMDModule"},     {28, "JobConModule"},    {29, "CfgFileI"},
    {30, "DatFileI"},         {31, "UcfFileI"},       {32, "WatFileI"},        {33, "ReplayModuleI"},
    {34, "OutputModuleI"},    {35, "UIModuleI"},      {36, "UIRESModuleI"},    {37, "UIRES2ModuleI"},
    {38, "UtilModuleI"},      {39, "DispMsgModule"},  {40, "PrnInfoModuleI"},  {41, "PrnInfo2ModuleI"},
    {42, "PrnModelIDI"},      {43, "UMDModule"},      {44, "LangIDI"},         {45, "PWTModuleI"},
    {46, "PWT2ModuleI"},      {47, "ModelNameI"},     {48, "ICMCheckSumI"},    {49, "ProgressMeterI"},
    {50, "ExeNameI"},         {51, "ManualSetData"},  {52, "StampMarkData"},   {53, "MNLFile"},
    {54, "STMFile"},          {55, "TagData"},        {56, "RAWHandlerModule"}, {57, "PrePrnI"},
    {58, "PreviewUII"},       {59, "PrePrnJobConI"},  {60, "PrePrnUMRI"},      {61, "PrePrnIMMDI"},
    {62, "PrePrnOutputI"},    {65, "KLWSRUN"},        {66, "KLWSENV"},         {67, "KLWSTMS"},
    {68, "KLWSRCV"},
};
static_assert(sizeof(kUserRoles) / sizeof(kUserRoles[0]) == 57);

}  // namespace

LPCSTR KLUserModuleRoleKey(DWORD role) {
  for (const RoleKey& r : kUserRoles)
    if (r.role == role) return r.key;
  return nullptr;
}

BOOL KLGetModuleName(DWORD, DWORD role, LPSTR out, LPCSTR dataFile) {
  if (!out) return FALSE;
  LPCSTR key = KLUserModuleRoleKey(role);
  if (!key || !dataFile) return FALSE;
  const DWORD pathLen = KLStrlen(dataFile);
  if (pathLen >= MAX_PATH) return FALSE;
  CHAR value[MAX_PATH];
  const DWORD n = GetPrivateProfileStringA(KL_UM_SECTION, key, "Error", value, MAX_PATH, dataFile);
  // A value of MAX_PATH - 1 characters may have been cut and could not fit behind a folder.
  if (n >= MAX_PATH - 1 || KLStrcmp(value, "Error") == 0 || !KLStaysInFolder(value)) return FALSE;
  DWORD dirLen = 0;
  for (DWORD i = 0; i < pathLen; ++i)
    if (dataFile[i] == '\\' || dataFile[i] == '/') dirLen = i + 1;
  if (dirLen == 0 || dirLen + n + 1 > MAX_PATH) return FALSE;
  KLMemcpy(out, dataFile, dirLen);
  KLStrcpy(out + dirLen, value);
  return TRUE;
}

HMODULE KLLoadResDLL(LPCSTR dataFile) {
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(0, 1, path, dataFile)) return nullptr;
  return LoadLibraryA(path);
}
