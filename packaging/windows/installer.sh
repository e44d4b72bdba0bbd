#!/bin/sh
# Makes the per-user installer of the Windows folder with NSIS (Debian's
# nsis, makensis):
#
#   sh packaging/windows/installer.sh FOLDER SETUP.EXE
#
# FOLDER is what deploy.sh gathered (the same files as the zip). The setup
# needs no administrator: it installs into the user's own programs folder,
# %LOCALAPPDATA%\Programs\Ombrix_Evaluation, adds Start-menu entries for the
# tool, its history window and the uninstaller, and the tool's entry in
# Settings, Apps (HKCU, the only thing it writes into the registry). The
# uninstaller removes exactly the files the setup installed; the settings
# file, the archive and its journals stay unless "Settings, archive and
# journals" is ticked on its Components page. /S runs either silently.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
folder="$(cd "$1" && pwd)"
setup="$2"
case "$setup" in /*) ;; *) setup="$(pwd)/$setup" ;; esac
version="$(sed -n 's/^project(OmbrixEvaluation VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
script="$(mktemp --suffix=.nsi)"
trap 'rm -f "$script"' EXIT

# Windows' name of a path below FOLDER.
win() {
    echo "$1" | tr '/' '\\'
}

{
    # A 64-bit setup for the 64-bit program: it runs where no 32-bit
    # Windows (WoW64) is there, as in a 64-bit-only Wine.
    cat <<EOF
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
Name "Ombrix_Evaluation"
OutFile "$setup"
InstallDir "\$LOCALAPPDATA\\Programs\\Ombrix_Evaluation"
Icon "$here/ombrix-evaluation.ico"
UninstallIcon "$here/ombrix-evaluation.ico"
LicenseData "$folder/LICENSE.txt"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "$version.0"
VIAddVersionKey /LANG=1033 "ProductName" "Ombrix_Evaluation"
VIAddVersionKey /LANG=1033 "ProductVersion" "$version"
VIAddVersionKey /LANG=1033 "FileVersion" "$version"
VIAddVersionKey /LANG=1033 "FileDescription" "Ombrix_Evaluation $version setup (for this user)"
VIAddVersionKey /LANG=1033 "CompanyName" "The Ombrix_Evaluation developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GNU General Public License, version 3 or later"

!define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ombrix_Evaluation"

Page license
Page directory
Page instfiles
UninstPage components
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd
Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Ombrix_Evaluation"
  SectionIn RO
EOF
    # The files, folder by folder.
    (cd "$folder" && find . -type d | sort) | while read -r d; do
        rel="${d#.}"
        rel="${rel#/}"
        if [ -n "$rel" ]; then
            printf '  SetOutPath "$INSTDIR\\%s"\n' "$(win "$rel")"
        else
            printf '  SetOutPath "$INSTDIR"\n'
        fi
        (cd "$folder/$d" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            printf '  File "%s"\n' "$folder/${rel:+$rel/}${f#./}"
        done
    done
    cat <<EOF
  SetOutPath "\$INSTDIR"
  WriteUninstaller "\$INSTDIR\\uninstall.exe"
  CreateDirectory "\$SMPROGRAMS\\Ombrix_Evaluation"
  CreateShortcut "\$SMPROGRAMS\\Ombrix_Evaluation\\Ombrix_Evaluation.lnk" "\$INSTDIR\\ombrix-evaluation.exe"
  CreateShortcut "\$SMPROGRAMS\\Ombrix_Evaluation\\Ombrix_Evaluation history.lnk" "\$INSTDIR\\ombrix-history.exe" \\
      '--settings "\$INSTDIR\\ombrix-evaluation.INI"'
  CreateShortcut "\$SMPROGRAMS\\Ombrix_Evaluation\\Uninstall Ombrix_Evaluation.lnk" "\$INSTDIR\\uninstall.exe"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "DisplayName" "Ombrix_Evaluation"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "DisplayVersion" "$version"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "Publisher" "The Ombrix_Evaluation developers"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "DisplayIcon" "\$INSTDIR\\ombrix-evaluation.exe"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "InstallLocation" "\$INSTDIR"
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "UninstallString" '"\$INSTDIR\\uninstall.exe"'
  WriteRegStr HKCU "\${UNINSTALL_KEY}" "QuietUninstallString" '"\$INSTDIR\\uninstall.exe" /S'
  WriteRegDWORD HKCU "\${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "\${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "un.Ombrix_Evaluation"
  SectionIn RO
EOF
    # Only what the setup installed, deepest folders first; a folder goes
    # only once empty.
    (cd "$folder" && find . -type f | sort) | while read -r f; do
        printf '  Delete "$INSTDIR\\%s"\n' "$(win "${f#./}")"
    done
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        printf '  RMDir "$INSTDIR\\%s"\n' "$(win "${d#./}")"
    done
    cat <<EOF
  Delete "\$INSTDIR\\uninstall.exe"
  Delete "\$SMPROGRAMS\\Ombrix_Evaluation\\Ombrix_Evaluation.lnk"
  Delete "\$SMPROGRAMS\\Ombrix_Evaluation\\Ombrix_Evaluation history.lnk"
  Delete "\$SMPROGRAMS\\Ombrix_Evaluation\\Uninstall Ombrix_Evaluation.lnk"
  RMDir "\$SMPROGRAMS\\Ombrix_Evaluation"
  DeleteRegKey HKCU "\${UNINSTALL_KEY}"
SectionEnd

; Not ticked unless asked: what the tool wrote beside itself.
Section /o "un.Settings, archive and journals"
  Delete "\$INSTDIR\\ombrix-evaluation.INI"
  Delete "\$INSTDIR\\ombrix-history.INI"
  Delete "\$INSTDIR\\ombrix-evaluation.sqlite"
  Delete "\$INSTDIR\\ombrix-evaluation.sqlite-journal"
  Delete "\$INSTDIR\\ombrix-evaluation.sqlite-wal"
  Delete "\$INSTDIR\\ombrix-evaluation.sqlite-shm"
  Delete "\$INSTDIR\\*.unwritten-*"
  Delete "\$INSTDIR\\*.damaged*"
SectionEnd

Section "-un.folder"
  RMDir "\$INSTDIR"
SectionEnd
EOF
} >"$script"
makensis -V2 -NOCD "$script"
