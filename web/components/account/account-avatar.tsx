"use client";
// Round account picture: the active saved skin's face, else the player-head image for Microsoft profiles (the
// initial while it loads or when it can't be had), else the name's initial.
import { useState } from "react";
import type { AuthSession } from "@/lib/api";
import { usePlayerHead, useSkinLibrary } from "@/lib/query/skins";

function SkinFace({ dataUrl, size }: { dataUrl: string; size: number }) {
  // The face is the 8x8 square at (8, 8) of the skin, with the hat layer at (40, 8) drawn over it.
  const scale = size / 8;
  const layer = (x: number) => ({
    backgroundImage: `url(${JSON.stringify(dataUrl)})`,
    backgroundSize: `${64 * scale}px auto`,
    backgroundPosition: `${-x * scale}px ${-8 * scale}px`,
    imageRendering: "pixelated" as const,
  });
  return (
    <span className="relative block h-full w-full">
      <span className="absolute inset-0" style={layer(8)} />
      <span className="absolute inset-0" style={layer(40)} />
    </span>
  );
}

export function AccountAvatar({ session, size = 40 }: { session: AuthSession; size?: number }) {
  const { data: library } = useSkinLibrary(session.profile.id);
  const [headFailed, setHeadFailed] = useState(false);
  const active = library?.skins?.find((s) => s.id === library.active_id);
  const microsoft = session.session_type === "microsoft";
  const head = usePlayerHead(microsoft && !active ? `/avatar/${session.profile.id}/64` : null).data;
  const style = { width: size, height: size };
  let inner;
  if (active) {
    inner = <SkinFace dataUrl={active.data_url} size={size} />;
  } else if (microsoft && head && !headFailed) {
    inner = (
      <img
        src={head}
        alt=""
        className="h-full w-full"
        style={{ imageRendering: "pixelated" }}
        onError={() => setHeadFailed(true)}
      />
    );
  } else {
    inner = (
      <span
        className="flex h-full w-full items-center justify-center bg-accent font-bold text-accent-foreground"
        style={{ fontSize: size * 0.42 }}
      >
        {(session.profile.name.charAt(0) || "?").toUpperCase()}
      </span>
    );
  }
  return (
    <span data-testid="account-avatar" className="block shrink-0 overflow-hidden rounded-full" style={style}>
      {inner}
    </span>
  );
}
